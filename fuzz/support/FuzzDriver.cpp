// The entry point of a fuzz target in the test build, where libFuzzer is not
// at hand: the target runs once on each input named, a folder's files in
// name order and each entry of a dictionary (".dict") as bytes of its own,
// so a target whose checks no longer hold for its seeds stops the test. The
// run gets a home of its own, as every test does.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The entries of a libFuzzer dictionary: `"bytes"` or `name="bytes"` per
// line, with \\, \" and \xHH escapes; '#' starts a comment line.
std::vector<std::string> dictionaryEntries(const fs::path& path, bool& ok)
{
    std::vector<std::string> entries;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        if (open == std::string::npos || close <= open) {
            std::fprintf(stderr, "%s:%d: not a dictionary entry\n", path.c_str(), number);
            ok = false;
            continue;
        }
        std::string entry;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] != '\\' || i + 1 >= close) {
                entry += line[i];
            } else if (line[i + 1] == 'x' && i + 3 < close && hexDigit(line[i + 2]) >= 0 && hexDigit(line[i + 3]) >= 0) {
                entry += char(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
                i += 3;
            } else {
                entry += line[++i];
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void runOne(const std::string& what, const std::string& bytes)
{
    // Named before the call: a target that fails aborts.
    std::fprintf(stderr, "input %s (%zu bytes)\n", what.c_str(), bytes.size());
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string home = (fs::temp_directory_path() / "sonavel-fuzz-XXXXXX").string();
    if (!mkdtemp(home.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("HOME", home.c_str(), 1);
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        unsetenv(folder);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    std::vector<std::string> names(argv + 1, argv + argc);
    // libFuzzer reads no flags here; the inputs only.
    int plainArgc = 1;
    char** plainArgv = argv;
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&plainArgc, &plainArgv);

    bool ok = true;
    size_t inputs = 0;
    for (const std::string& name : names) {
        const fs::path path(name);
        std::vector<fs::path> files;
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (path.extension() == ".dict") {
            for (const std::string& entry : dictionaryEntries(path, ok)) {
                runOne(name + " entry", entry);
                ++inputs;
            }
            continue;
        } else {
            files.push_back(path);
        }
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                ok = false;
                continue;
            }
            runOne(file.string(), std::string(std::istreambuf_iterator<char>(in), {}));
            ++inputs;
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    std::fprintf(stderr, "%zu inputs\n", inputs);
    return ok ? 0 : 1;
}
