#pragma once

// A scripted stand-in for schtasks.exe inside the test process: a small
// Task Scheduler (tasks by full name, each with its XML and enabled state)
// that answers the command lines of the task changes as Windows does, and
// a list of faults that make chosen calls fail, time out, fail to start or
// answer with broken XML. Every call is recorded in a short form.

#include <map>
#include <string>
#include <vector>

#include "planwarte/task_changes/command_runner.hpp"

namespace planwarte::test_support {

enum class Outcome {
    Answer0,           // exit code 0 without doing anything ("the task is there")
    Fail,              // exit code 1, "FEHLER: Zugriff verweigert.", nothing done
    Timeout,           // killed at the time-out before it did anything
    TimeoutAfterDone,  // did its work, then hung until the time-out
    LaunchError,       // schtasks.exe could not be started
    BrokenXml,         // exit code 0 with output that is no XML
};

// Which call a fault hits: the `nth` call (from 1) of `verb` ("query",
// "export", "create", "replace", "delete", "enable") for `task` (a full
// name; empty for any task).
struct Fault {
    std::string verb;
    std::string task;
    int nth = 1;
    Outcome outcome = Outcome::Fail;
};

class ScriptedSchtasks : public task_changes::CommandRunner {
public:
    struct Task {
        std::string xml;  // UTF-8 text, without declaration
        bool enabled = true;
    };

    // Registers a task as if it existed; `xml` is the definition's text.
    void add_task(const std::string& full_name, const std::string& xml);
    void add_fault(Fault fault) { faults_.push_back(std::move(fault)); }

    task_changes::CommandResult run(const std::vector<std::string>& command) override;

    // "query \A\B", "export \A\B", "create \A\B staging-disabled.xml",
    // "replace \A\B original.xml", "delete \A\B", "enable \A\B".
    const std::vector<std::string>& calls() const { return calls_; }
    // Full names (as first registered) with their enabled state.
    std::map<std::string, bool> state() const;
    // The task's XML as the export gives it (UTF-16 LE with byte order mark).
    std::string exported(const std::string& full_name) const;
    bool has(const std::string& full_name) const;

private:
    task_changes::CommandResult perform(const std::string& verb, const std::string& name,
                                        const std::string& file);

    std::map<std::string, std::pair<std::string, Task>> tasks_;  // folded name -> (name, task)
    std::vector<Fault> faults_;
    std::map<std::string, int> counts_;
    std::vector<std::string> calls_;
};

// Common answers of the stand-in, decoded.
inline constexpr const char* DENIED_TEXT = "FEHLER: Zugriff verweigert.";
inline constexpr const char* NOT_FOUND_TEXT =
    "FEHLER: Das System kann die angegebene Datei nicht finden.";
inline constexpr const char* LAUNCH_TEXT = "Programm nicht gefunden: schtasks.exe";

// UTF-8 text as UTF-16 LE bytes, with byte order mark when `bom`.
std::string utf16le(const std::string& utf8, bool bom);

}  // namespace planwarte::test_support
