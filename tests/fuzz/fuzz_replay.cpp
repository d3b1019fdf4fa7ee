// Runs one fuzz target over every file of the given folders, in name order,
// as one process: a kept corpus becomes a regression test of the normal
// build. Subfolders are not entered, so the request corpus beside the
// folders of the other targets holds only its own inputs. A broken rule or a
// crash in a reader aborts the run; the last name printed is the input that
// did it.
//
//   fuzz_replay TARGET FOLDER...      TARGET: request, task_xml, zcron, ...

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_targets.hpp"

namespace {

using planwarte::fuzz::Target;

constexpr std::array<std::pair<std::string_view, Target>, 6> TARGETS{{
    {"request", planwarte::fuzz::request},
    {"task_xml", planwarte::fuzz::task_xml},
    {"zcron", planwarte::fuzz::zcron},
    {"syncback", planwarte::fuzz::syncback},
    {"history_archive", planwarte::fuzz::history_archive},
    {"settings", planwarte::fuzz::settings},
}};

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 3) {
        std::fprintf(stderr, "Aufruf: %s ZIEL ORDNER...\n", argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    const auto target = std::find_if(TARGETS.begin(), TARGETS.end(),
                                     [&](const auto& entry) { return entry.first == name; });
    if (target == TARGETS.end()) {
        std::fprintf(stderr, "Unbekanntes Ziel: %s\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        for (fs::directory_iterator entry(argv[i], error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->is_regular_file()) {
                inputs.push_back(entry->path());
            }
        }
        if (error) {
            std::fprintf(stderr, "Ordner nicht lesbar: %s (%s)\n", argv[i],
                         error.message().c_str());
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "Keine Eingaben gefunden\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream stream(input, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(stream),
                                std::istreambuf_iterator<char>()};
        if (!stream.good() && !stream.eof()) {
            std::fprintf(stderr, "Nicht lesbar: %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s\n", input.filename().c_str());
        // A buffer of exactly the input's size, as libFuzzer hands it over: a
        // string's closing NUL would hide a read past the end from the
        // sanitizers.
        const auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), exact.get());
        target->second(exact.get(), bytes.size());
    }
    std::printf("%zu Eingaben ohne Befund wiederholt\n", inputs.size());
    return 0;
}
