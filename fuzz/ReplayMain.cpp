// Runs every file of the given folders (or the given files) through the fuzz target once, so
// that the saved corpus is replayed by every ordinary build and test run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

static int RunFile(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    if (!In) {
        std::fprintf(stderr, "cannot read %s\n", P.string().c_str());
        return 1;
    }
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    return 0;
}

int main(int argc, char** argv) {
    int Failed = 0;
    size_t Count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path Arg(argv[i]);
        if (fs::is_directory(Arg)) {
            for (const auto& E : fs::recursive_directory_iterator(Arg)) {
                if (E.is_regular_file()) {
                    Failed += RunFile(E.path());
                    ++Count;
                }
            }
        } else if (fs::exists(Arg)) {
            Failed += RunFile(Arg);
            ++Count;
        } else {
            std::fprintf(stderr, "no such corpus folder or input: %s\n", Arg.string().c_str());
            ++Failed;
        }
    }
    // An empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %zu inputs\n", Count);
    if (Count == 0) {
        std::fprintf(stderr, "no input to replay: a target's corpus holds at least its seeds\n");
        return 1;
    }
    return Failed == 0 ? 0 : 1;
}
