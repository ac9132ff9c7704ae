// Throughput and peak memory of one mail with a 25 MiB attachment to a loopback SMTP sink:
// CSmtp (in the child process tesl-mail-send) against curl's smtp:// upload of the same
// message bytes, measured side by side in the same run. Each run is a child process, so its
// peak resident memory (ru_maxrss) is its own; a tiny mail of each gives the baseline that the
// attachment's extra memory is measured against. The repetitions run interleaved and each
// goal compares the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/mail/sink_smtp_server.h"
#include "bench_goals.h"

extern char** environ;

namespace {

constexpr std::size_t kAttachmentBytes = 25u * 1024 * 1024;

struct Files {
    std::filesystem::path dir;
    std::string attachment;
    std::string tinyAttachment;
    std::string fullMessage;  // the bytes CSmtp sends for the 25 MiB mail, for curl
    std::string tinyMessage;
};

mailbench::SinkSmtpServer& Sink() {
    static mailbench::SinkSmtpServer sink;
    return sink;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// Runs one program through the launcher, which reports the program's own peak memory.
ChildRun RunChild(std::vector<std::string> args) {
    args.insert(args.begin(), MAIL_BENCH_LAUNCH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ChildRun run;
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // curl prints the server's reply text before the launcher's figure; the figure is last.
    const std::size_t last = text.find_last_of("0123456789");
    std::size_t first = last;
    while (first != std::string::npos && first > 0 &&
           std::isdigit(static_cast<unsigned char>(text[first - 1])))
        --first;
    run.peakKb = last == std::string::npos ? 0 : std::stol(text.substr(first, last - first + 1));
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::vector<std::string> OurArgs(const std::string& attachment) {
    return {
        TESL_MAIL_SEND,          "127.0.0.1", std::to_string(Sink().Port()), "unit@example.test",
        "operator@example.test", attachment};
}

std::vector<std::string> CurlArgs(const std::string& message) {
    return {"/usr/bin/curl", "--silent",
            "--show-error",  "smtp://127.0.0.1:" + std::to_string(Sink().Port()),
            "--mail-from",   "unit@example.test",
            "--mail-rcpt",   "operator@example.test",
            "--upload-file", message};
}

Files& Prepare() {
    static Files files = [] {
        Files f;
        f.dir = std::filesystem::temp_directory_path() /
                ("tesl-mail-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(f.dir);
        f.attachment = (f.dir / "battery-log.bin").string();
        f.tinyAttachment = (f.dir / "tiny.bin").string();
        std::mt19937 generator(42);
        std::string bytes(kAttachmentBytes, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(generator() & 0xFF);
        std::ofstream(f.attachment, std::ios::binary) << bytes;
        std::ofstream(f.tinyAttachment, std::ios::binary) << "tiny";
        // Capture what CSmtp sends, so that curl uploads the very same message.
        f.fullMessage = (f.dir / "full.eml").string();
        f.tinyMessage = (f.dir / "tiny.eml").string();
        Sink().CaptureNextMail(f.fullMessage);
        RunChild(OurArgs(f.attachment));
        Sink().CaptureNextMail(f.tinyMessage);
        RunChild(OurArgs(f.tinyAttachment));
        return f;
    }();
    return files;
}

void Measure(benchmark::State& state, bool ours, bool full) {
    Files& f = Prepare();
    const std::size_t bytes = std::filesystem::file_size(full ? f.fullMessage : f.tinyMessage);
    ChildRun best;
    for (auto _ : state) {
        const ChildRun run = ours ? RunChild(OurArgs(full ? f.attachment : f.tinyAttachment))
                                  : RunChild(CurlArgs(full ? f.fullMessage : f.tinyMessage));
        if (!run.ok) {
            state.SkipWithError("the mail was not sent");
            return;
        }
        state.SetIterationTime(run.seconds);
        if (best.seconds == 0 || run.seconds < best.seconds)
            best.seconds = run.seconds;
        best.peakKb = std::max(best.peakKb, run.peakKb);
        best.ok = true;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_kB"] = static_cast<double>(best.peakKb);
    state.counters["message_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_CSmtp_25MiB(benchmark::State& s) {
    Measure(s, true, true);
}
void BM_Curl_25MiB(benchmark::State& s) {
    Measure(s, false, true);
}
void BM_CSmtp_Tiny(benchmark::State& s) {
    Measure(s, true, false);
}
void BM_Curl_Tiny(benchmark::State& s) {
    Measure(s, false, false);
}

BENCHMARK(BM_Curl_Tiny)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSmtp_Tiny)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl_25MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSmtp_25MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    using benchsupport::Quantity;
    const int status =
        benchsupport::RunWithGoals(argc, argv,
                                   {
                                       {.row = "mail 25 MiB, CSmtp / curl time",
                                        .measured = "BM_CSmtp_25MiB",
                                        .baseline = "BM_Curl_25MiB",
                                        .limit = 1.25},
                                       // The attachment streams through fixed buffers: the mail of
                                       // 25 MiB needs no more memory than a tiny one.
                                       {.row = "mail peak memory, CSmtp 25 MiB / tiny",
                                        .measured = "BM_CSmtp_25MiB",
                                        .baseline = "BM_CSmtp_Tiny",
                                        .limit = 1.1,
                                        .quantity = Quantity::Counter,
                                        .counter = "peak_rss_kB"},
                                       {.row = "mail peak memory, 25 MiB, CSmtp / curl",
                                        .measured = "BM_CSmtp_25MiB",
                                        .baseline = "BM_Curl_25MiB",
                                        .quantity = Quantity::Counter,
                                        .counter = "peak_rss_kB"},
                                   },
                                   3);
    std::error_code ignored;
    std::filesystem::remove_all(Prepare().dir, ignored);
    return status;
}
