/*
 * Gathers process figures by reading /proc as text. ActivityOf lists a process's threads and adds
 * up what ActivityOfTask reads for each; ChildrenOf finds pids by their parent, in a form
 * ActivityOf accepts. The figures are running totals, so the cost of an interval is the difference
 * of two samples.
 */
#include "process_activity.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace benchsupport {
namespace {

std::optional<ProcessActivity> ActivityOfTask(const std::string& task) {
    std::ifstream status(task + "/status");
    std::ifstream schedstat(task + "/schedstat");
    if (!status || !schedstat)
        return std::nullopt;
    ProcessActivity activity;
    std::string line;
    while (std::getline(status, line)) {
        // A line matches one key at most, as the second key starts with "non"; counts of 120 and 7
        // add 127.
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.starts_with(key))
                activity.wakeUps += std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
        }
    }
    // The first number in schedstat is the run time; the rest is not read.
    schedstat >> activity.cpuNs;
    return activity;
}

}  // namespace

std::optional<ProcessActivity> ActivityOf(const std::vector<pid_t>& pids) {
    ProcessActivity total;
    for (const pid_t pid : pids) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr)
            return std::nullopt;
        bool any = false;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            // A thread may end between the listing and the read; it is passed over, and the
            // process counts as unreadable only if no thread could be read.
            if (const auto task = ActivityOfTask(tasks + "/" + entry->d_name)) {
                total.wakeUps += task->wakeUps;
                total.cpuNs += task->cpuNs;
                any = true;
            }
        }
        closedir(dir);
        if (!any)
            return std::nullopt;
    }
    return total;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* dir = opendir("/proc");
    if (dir == nullptr)
        return children;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const auto close = text.rfind(')');
        // The text is empty when the process ended after it was listed.
        if (close == std::string::npos)
            continue;
        // From "42 (a) b) S 7" this leaves " S 7", so ppid is 7.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == parent)
            children.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return children;
}

}  // namespace benchsupport
