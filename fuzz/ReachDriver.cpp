// Runs a fuzz target once over each input of its corpus, without libFuzzer and with the normal
// compiler, then reports how often each of the target's goals was reached. The run fails when the
// target declares no goal, when an input makes the target abort, or when a goal is never reached:
// the target no longer gets where it claims to.
//
// Usage: reach_driver corpus-folder-or-file...
// The inputs run in a fresh KREL_HOME of their own, removed afterwards.

#include "fuzz/FuzzGoal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;
using krel::fuzz::CFuzzGoal;

std::vector<fs::path> Inputs(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given(argv[i]);
        if (fs::is_directory(given)) {
            for (const auto& entry : fs::directory_iterator(given))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(given);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A KREL_HOME of the run's own: no target ever touches the user's files.
class FreshHome {
public:
    FreshHome() {
        std::string pattern = (fs::temp_directory_path() / "krel-fuzz-reach-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        m_path = pattern;
        ::setenv("KREL_HOME", m_path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_path / "xdg-config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_path / "xdg-data").c_str(), 1);
    }
    ~FreshHome() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

private:
    fs::path m_path;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<fs::path> inputs = Inputs(argc, argv);
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs: give the target's corpus folder\n");
        return 2;
    }
    const FreshHome home;
    for (const auto& input : inputs) {
        const std::string bytes = ReadAll(input);
        (void)LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    const auto& goals = CFuzzGoal::All();
    if (goals.empty()) {
        std::fprintf(stderr, "the target names no goal\n");
        return 1;
    }
    bool blind = false;
    for (const CFuzzGoal* goal : goals) {
        std::printf("%10llu  %s\n", static_cast<unsigned long long>(goal->Count()), goal->What());
        if (goal->Count() == 0) {
            std::fprintf(stderr, "never reached over %zu inputs: %s\n", inputs.size(),
                         goal->What());
            blind = true;
        }
    }
    return blind ? 1 : 0;
}
