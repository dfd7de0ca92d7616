#include "plugin-builder/externals/AudioHelpers/TNZFftw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tnzfftw-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Folder()
    {
        TNZFftw::setWisdomFile("");
        std::error_code error;
        if (!path.empty())
            fs::remove_all(path, error);
    }
    fs::path path;
};

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct Plans {
    explicit Plans(const TNZFftw& f, int n)
        : fftw(f),
          real(static_cast<double*>(f.malloc(sizeof(double) * size_t(n)))),
          spectrum(static_cast<fftw_complex*>(f.malloc(sizeof(fftw_complex) * size_t(n / 2 + 1))))
    {
    }
    ~Plans()
    {
        fftw.free(real);
        fftw.free(spectrum);
    }
    // Whether both transforms of n points came measured from wisdom.
    bool measured(int n)
    {
        bool forward = false, inverse = false;
        fftw.destroy(fftw.plan(false, n, real, spectrum, &forward));
        fftw.destroy(fftw.plan(true, n, real, spectrum, &inverse));
        fftw.measureAsked();
        return forward && inverse;
    }
    const TNZFftw& fftw;
    double* real;
    fftw_complex* spectrum;
};

}

// A size without measured plans is planned at once (estimated), measured in
// the background into the wisdom file, whose folder is made, and planned
// from that wisdom the next time; a file that is not good wisdom is ignored
// and replaced.
TEST(TNZFftw, MeasuredPlansAreKeptInTheWisdomFile)
{
    const TNZFftw* fftw = TNZFftw::get();
    ASSERT_NE(nullptr, fftw);
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path file = folder.path / "cache" / "fftw-wisdom";
    fs::create_directories(file.parent_path());
    writeAll(file, "(fftw-3.3 fftw_wisdom #x0 #x0 #x0 #x0\n(garbage");
    TNZFftw::setWisdomFile(file.string());
    static int round = 0; // sizes new to this process, also when repeated
    const int kSize = 20 + 4 * round++;
    Plans plans(*fftw, kSize);
    EXPECT_FALSE(plans.measured(kSize));
    TNZFftw::waitForMeasurements();
    EXPECT_TRUE(plans.measured(kSize));
    const std::string text = readAll(file);
    EXPECT_EQ(0u, text.rfind("(fftw-3.", 0));
    EXPECT_TRUE(fftw->importWisdomFile(file.string()));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        ++entries;
        EXPECT_EQ(file, entry.path()); // no temporary file left behind
    }
    EXPECT_EQ(1u, entries);

    // A second size joins the first in the file.
    EXPECT_FALSE(plans.measured(kSize * 2));
    TNZFftw::waitForMeasurements();
    EXPECT_TRUE(plans.measured(kSize * 2));
    EXPECT_GT(readAll(file).size(), text.size());
}

TEST(TNZFftw, FilesThatAreNotGoodWisdomAreNotImported)
{
    const TNZFftw* fftw = TNZFftw::get();
    ASSERT_NE(nullptr, fftw);
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path good = folder.path / "good";
    Plans plans(*fftw, 64);
    plans.measured(64); // some wisdom to write
    ASSERT_TRUE(fftw->exportWisdomFile(good.string()));
    const std::string text = readAll(good);
    ASSERT_GT(text.size(), 40u);
    EXPECT_TRUE(fftw->importWisdomFile(good.string()));

    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"not wisdom", "hello\n"},
        {"truncated", text.substr(0, text.size() / 2)},
        {"another build", "(fftw-3.3.10 fftw_wisdom #x1 #x2 #x3 #x4\n)\n"},
        {"a zero byte", std::string(text).insert(text.size() / 2, 1, '\0')},
        {"too large", text + std::string(size_t(1) << 20, ' ')},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const fs::path file = folder.path / "bad";
        writeAll(file, b.text);
        EXPECT_FALSE(fftw->importWisdomFile(file.string()));
    }
    EXPECT_FALSE(fftw->importWisdomFile((folder.path / "missing").string()));
    EXPECT_FALSE(fftw->importWisdomFile(folder.path.string())); // a folder
    fs::create_symlink(good, folder.path / "link");
    EXPECT_FALSE(fftw->importWisdomFile((folder.path / "link").string()));
    // Planning goes on after every one of them.
    Plans after(*fftw, 96);
    after.measured(96);
    EXPECT_TRUE(fftw->importWisdomFile(good.string()));
}
