// Runs the request fuzz target over every file of the given folders, in name
// order, as one process: the kept corpus becomes a regression test of the
// normal build. A broken rule or a crash in the handler aborts the run; the
// last name printed is the input that did it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "Aufruf: %s ORDNER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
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
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu Eingaben ohne Befund wiederholt\n", inputs.size());
    return 0;
}
