// Runs a fuzz target once over every file of the folders (or files) it is given, without
// libFuzzer: CI builds every target this way with the normal compiler, so each seed and
// each input that once broke a decoder is decoded again on every run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(path)) {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    // A decoder whose cost grew beyond its cap shows here as one very slow input; the
    // bound is far above any honest input so that a loaded CI machine never trips it.
    const char *limitText = std::getenv("PURLEX_FUZZ_REPLAY_LIMIT_MS");
    const long long limitMs = limitText ? std::atoll(limitText) : 10000;
    long long slowestMs = 0;
    std::string slowest;
    for (const auto &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (ms >= slowestMs) {
            slowestMs = ms;
            slowest = path.string();
        }
    }
    std::printf("replayed %zu inputs; slowest %lld ms (%s)\n", inputs.size(), slowestMs, slowest.c_str());
    if (slowestMs > limitMs) {
        std::fprintf(stderr, "an input took longer than %lld ms\n", limitMs);
        return 1;
    }
    return 0;
}
