// The program's icon, drawn rather than loaded so the tool needs no resource files.
#pragma once

#include <QIcon>

namespace pelmot::ui {

QIcon PelmotIcon();

}  // namespace pelmot::ui
