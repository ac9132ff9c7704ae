#include "tools/diag/ui/pelmot_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <limits>

#include "platform/message_box.h"
#include "tools/diag/core/hex_parse.h"
#include "tools/diag/core/page_text.h"
#include "tools/diag/ui/about_dlg.h"
#include "tools/diag/ui/dialog_units.h"
#include "tools/diag/ui/pelmot_icon.h"

namespace pelmot::ui {
namespace {

// The client area holds every control with the layout's margin: 316 x 226 dialog units.
constexpr int kDialogWidthDu = 316;
constexpr int kDialogHeightDu = 226;

QString ControlName(int id) {
    return QStringLiteral("IDC_%1").arg(id);
}

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The 8-point dialog font: MS Shell Dlg where it exists, else a face with the same metrics
// (Liberation Sans matches Arial), so the texts fit the layout's control sizes.
QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPointSize(kDialogFontPoints);
    return font;
}

std::string Text(const QLineEdit* box) {
    return box->text().toStdString();
}

}  // namespace

CPelmotDlg::CPelmotDlg(EcAccess& ec, MonitorPacer* pacer, BlockAllocator allocate, QWidget* parent)
    : QDialog(parent),
      // The worker reports from its own thread; the texts are queued to this dialog's thread,
      // and a report still queued when the dialog goes is dropped with it.
      diagnostics_(
          ec,
          [this](const TemperatureTexts& texts) {
              QMetaObject::invokeMethod(
                  this, [this, texts] { ShowTemperatures(texts); }, Qt::QueuedConnection);
          },
          pacer, std::move(allocate)) {
    setFont(DialogFont());
    setWindowTitle(QString::fromLatin1(kProgramName));
    setWindowIcon(PelmotIcon());
    setFixedSize(DuToPxX(kDialogWidthDu), DuToPxY(kDialogHeightDu));
    BuildControls();
}

CPelmotDlg::~CPelmotDlg() {
    // The worker must be gone before the widgets it reports to.
    diagnostics_.Close();
}

void CPelmotDlg::BuildControls() {
    // Group boxes first, so the controls inside them are drawn on top.
    (new QGroupBox(QStringLiteral("EC Command"), this))->setGeometry(DuRect(14, 7, 182, 39));
    (new QGroupBox(QStringLiteral("Read"), this))->setGeometry(DuRect(13, 52, 80, 50));
    (new QGroupBox(QStringLiteral("Write"), this))->setGeometry(DuRect(114, 52, 79, 50));
    auto* devices = new QGroupBox(QStringLiteral("Device On/Off"), this);
    devices->setObjectName(ControlName(1015));
    devices->setGeometry(DuRect(13, 152, 190, 67));
    auto* versionGroup = new QGroupBox(QStringLiteral("VERSION"), this);
    versionGroup->setObjectName(ControlName(1021));
    versionGroup->setGeometry(DuRect(203, 12, 105, 53));
    auto* information = new QGroupBox(QStringLiteral("Information"), this);
    information->setObjectName(ControlName(1011));
    information->setGeometry(DuRect(203, 68, 105, 151));

    AddLabel(-1, "Hi Byte", DuRect(28, 24, 24, 8));
    highBox_ = AddHexBox(1003, DuRect(58, 21, 40, 14));
    AddLabel(-1, "Low Byte", DuRect(112, 24, 30, 8));
    lowBox_ = AddHexBox(1004, DuRect(147, 20, 40, 14));

    readResult_ = AddLabel(1009, "Static", DuRect(43, 68, 19, 8));
    readButton_ = AddButton(1006, "Read", DuRect(29, 84, 50, 14));
    dataBox_ = AddHexBox(1008, DuRect(133, 64, 40, 14));
    writeButton_ = AddButton(1007, "Write", DuRect(129, 84, 50, 14));

    AddLabel(-1, "CPU1 :", DuRect(21, 121, 22, 8))->hide();
    cpuTemp_ = AddLabel(1002, "", DuRect(78, 120, 22, 8));
    AddLabel(-1, "SYS1 :", DuRect(22, 137, 22, 8))->hide();
    systemTemp_ = AddLabel(1001, "", DuRect(78, 138, 24, 8));

    radios_[0] = AddCheckBox(1018, Radio::Wifi, DuRect(18, 167, 32, 10));
    radios_[1] = AddCheckBox(1019, Radio::Mobile35G, DuRect(78, 167, 31, 10));
    radios_[2] = AddCheckBox(1017, Radio::BlueTooth, DuRect(18, 185, 50, 10));
    radios_[3] = AddCheckBox(1020, Radio::Rfid, DuRect(78, 185, 32, 10));

    AddLabel(-1, "Interval : ", DuRect(22, 204, 33, 8))->hide();
    interval_ = new QComboBox(this);
    interval_->setObjectName(ControlName(1000));
    // The layout's height includes the drop-down list; the closed box is one line high.
    const QRect comboRect = DuRect(57, 207, 48, 53);
    interval_->setGeometry(comboRect.x(), comboRect.y(), comboRect.width(), DuToPxY(12));
    interval_->hide();
    interval_->setEnabled(false);

    version_ = AddLabel(1022, "Static", DuRect(213, 29, 89, 17));
    version_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    powerButton_ = AddButton(1012, "SysPowerPage", DuRect(213, 84, 76, 30));
    funDevButton_ = AddButton(1013, "FunDevPage", DuRect(213, 119, 76, 31));
    hwButton_ = AddButton(1014, "HW Monitor Page", DuRect(213, 154, 76, 30));
}

QLabel* CPelmotDlg::AddLabel(int id, const char* text, QRect rect) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    if (id != -1)
        label->setObjectName(ControlName(id));
    label->setGeometry(rect);
    return label;
}

QLineEdit* CPelmotDlg::AddHexBox(int id, QRect rect) {
    // A line edit scrolls horizontally by itself; the text length is not limited.
    auto* box = new QLineEdit(this);
    box->setObjectName(ControlName(id));
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setGeometry(rect);
    return box;
}

QPushButton* CPelmotDlg::AddButton(int id, const char* text, QRect rect) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    button->setObjectName(ControlName(id));
    // No default button: Enter in a hex box must not press Read or close the dialog.
    button->setAutoDefault(false);
    button->setGeometry(rect);
    return button;
}

QCheckBox* CPelmotDlg::AddCheckBox(int id, Radio radio, QRect rect) {
    auto* box = new QCheckBox(QString::fromLatin1(InfoOf(radio).label), this);
    box->setObjectName(ControlName(id));
    box->setGeometry(rect);
    return box;
}

StartResult CPelmotDlg::Start() {
    const StartResult result = diagnostics_.Start();
    if (result != StartResult::Ok)
        return result;
    for (const IntervalEntry& entry : kIntervals) {
        interval_->addItem(QString::fromLatin1(entry.text), entry.seconds);
    }
    interval_->setCurrentIndex(0);
    version_->setText(Latin1(diagnostics_.Version()));
    setWindowTitle(Latin1(diagnostics_.Caption()));
    radios_[0]->setChecked(diagnostics_.RadioAtStart(Radio::Wifi));
    radios_[1]->setChecked(diagnostics_.RadioAtStart(Radio::Mobile35G));
    radios_[2]->setChecked(diagnostics_.RadioAtStart(Radio::BlueTooth));
    radios_[3]->setChecked(diagnostics_.RadioAtStart(Radio::Rfid));
    // Handlers are connected only now, so filling the controls above triggers none of them.
    ConnectHandlers();
    return result;
}

void CPelmotDlg::ConnectHandlers() {
    for (QLineEdit* box : {highBox_, lowBox_, dataBox_}) {
        connect(box, &QLineEdit::textChanged, this, [this, box] { OnBoxChanged(box); });
    }
    connect(readButton_, &QPushButton::clicked, this, &CPelmotDlg::OnRead);
    connect(writeButton_, &QPushButton::clicked, this, &CPelmotDlg::OnWrite);
    connect(powerButton_, &QPushButton::clicked, this, [this] {
        for (const std::string& box : diagnostics_.PowerPage())
            ShowBox(box);
        ShowAccessNotice();
    });
    connect(funDevButton_, &QPushButton::clicked, this, [this] {
        ShowBox(diagnostics_.FunDevPageText());
        ShowAccessNotice();
    });
    connect(hwButton_, &QPushButton::clicked, this, [this] {
        ShowBox(diagnostics_.HwMonitorPageText());
        ShowAccessNotice();
    });
    const Radio order[4] = {Radio::Wifi, Radio::Mobile35G, Radio::BlueTooth, Radio::Rfid};
    for (int i = 0; i < 4; ++i) {
        const Radio radio = order[i];
        connect(radios_[i], &QCheckBox::clicked, this,
                [this, radio](bool checked) { OnDeviceSwitch(radio, checked); });
    }
    connect(interval_, &QComboBox::currentIndexChanged, this, &CPelmotDlg::OnIntervalChanged);
    auto* about = new QShortcut(QKeySequence::HelpContents, this);
    connect(about, &QShortcut::activated, this, &CPelmotDlg::ShowAbout);
}

void CPelmotDlg::TakeBoxTexts() {
    highText_ = Text(highBox_);
    lowText_ = Text(lowBox_);
    dataText_ = Text(dataBox_);
}

void CPelmotDlg::OnBoxChanged(QLineEdit* box) {
    TakeBoxTexts();
    if (const auto message = RangeCheck(Text(box))) {
        ShowBox(*message);
        // Emptying the box runs this check again, with value 0.
        box->clear();
    }
}

void CPelmotDlg::OnRead() {
    readResult_->setText(Latin1(diagnostics_.Read(highText_, lowText_)));
    ShowAccessNotice();
}

void CPelmotDlg::OnWrite() {
    const std::string message = diagnostics_.Write(dataText_, highText_, lowText_);
    if (!message.empty())
        ShowBox(message);
    ShowAccessNotice();
}

void CPelmotDlg::ShowBox(const std::string& text) {
    platform::ShowMessageBox(text, kProgramName);
}

// Told once per loss and once per return, after what the action itself shows.
void CPelmotDlg::ShowAccessNotice() {
    const std::string notice = diagnostics_.TakeAccessNotice();
    if (!notice.empty())
        ShowBox(notice);
}

void CPelmotDlg::OnDeviceSwitch(Radio radio, bool checked) {
    // Nothing but a change of the EC access is shown; a failed read leaves the box in its new
    // state.
    diagnostics_.SwitchDevice(radio, checked);
    ShowAccessNotice();
}

void CPelmotDlg::OnIntervalChanged(int index) {
    if (index < 0)
        return;
    diagnostics_.RestartMonitor(static_cast<std::size_t>(index));
}

void CPelmotDlg::ShowTemperatures(const TemperatureTexts& texts) {
    cpuTemp_->setText(Latin1(texts.cpu));
    systemTemp_->setText(Latin1(texts.system));
}

void CPelmotDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPelmotDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the system menu's about entry, which window managers here do not offer.
    QMenu menu(this);
    menu.addAction(QString::fromLatin1(kAboutMenuText), this, &CPelmotDlg::ShowAbout);
    menu.exec(event->globalPos());
}

void CPelmotDlg::done(int result) {
    if (!released_) {
        released_ = true;
        diagnostics_.Close();
    }
    QDialog::done(result);
}

}  // namespace pelmot::ui
