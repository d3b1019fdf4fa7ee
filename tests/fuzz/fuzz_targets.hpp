#pragma once

// The fuzz targets: one function per reader of outside input. Each takes one
// input as libFuzzer hands it over and returns 0; an input that breaks one of
// the target's rules aborts, so the fuzzer keeps it as a crash.
//
// A libFuzzer binary calls exactly one of them (fuzz_entry.cpp); fuzz_replay
// knows them all by name and runs a kept corpus through one in the normal
// build.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace planwarte::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// The report server's request handling (request_fuzzer.cpp).
int request(const std::uint8_t* data, std::size_t size);
// Task XML: registration data, actions, German description, runs (task_xml_fuzzer.cpp).
int task_xml(const std::uint8_t* data, std::size_t size);
// Z-Cron's job file and log files (zcron_fuzzer.cpp).
int zcron(const std::uint8_t* data, std::size_t size);
// SyncBackFree's INI files: run history and schedules (syncback_fuzzer.cpp).
int syncback(const std::uint8_t* data, std::size_t size);
// The history archive (history_archive_fuzzer.cpp).
int history_archive(const std::uint8_t* data, std::size_t size);
// The settings files of the analysis and the report page (settings_fuzzer.cpp).
int settings(const std::uint8_t* data, std::size_t size);

// Stops the run with the rule an input broke; the fuzzer keeps the input.
[[noreturn]] void fail(const char* rule, std::string_view detail = {});

}  // namespace planwarte::fuzz
