// The atlas built by scripts/atlas.sh, opened from disk in headless
// Chromium: every picture the page shows has loaded. Skipped when Chromium
// or gnuplot is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Marks the page once it has loaded: how many images decoded, and the
// sources of those that did not.
const char* const imageCheck = R"(<script>
window.addEventListener('load', () => {
  const images = Array.from(document.images);
  const broken = images.filter(i => !i.complete || i.naturalWidth === 0).map(i => i.getAttribute('src'));
  document.body.setAttribute('data-loaded', String(images.length - broken.length));
  document.body.setAttribute('data-broken', broken.join(' '));
});
</script>
)";

struct Verdict {
    int loaded = -1;
    std::string broken;
};

class Atlas : public ::testing::Test {
protected:
    // Builds the atlas once for the suite.
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("zqhost-atlas-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (!installed("chromium") || !installed("gnuplot")) return;
        const std::string command =
            "'" ZQ_SOURCE_DIR "/scripts/atlas.sh' --zqhost '" ZQHOST "' --out '" +
            (dir / "atlas").string() + "' >'" + (dir / "build.log").string() + "' 2>&1";
        built = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    void SetUp() override {
        if (!installed("chromium")) GTEST_SKIP() << "chromium is not installed";
        if (!installed("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
        ASSERT_TRUE(built) << slurp(dir / "build.log");
    }

    // Opens `page` (a copy of the atlas page with the check added) in
    // headless Chromium and reads the marks from the DOM it ends with.
    static Verdict open(const std::string& html, const std::string& name) {
        const fs::path page = dir / "atlas" / name;
        std::string checked = html;
        checked.insert(checked.rfind("</body>"), imageCheck);
        std::ofstream(page) << checked;
        const fs::path profile = dir / ("profile-" + name);
        fs::create_directories(profile);
        const std::string command =
            "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic "
            "--no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--virtual-time-budget=10000 --user-data-dir='" +
            profile.string() + "' --dump-dom 'file://" + page.string() + "' >'" +
            (dir / "dom.html").string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string dom = slurp(dir / "dom.html");
        Verdict v;
        std::smatch m;
        if (std::regex_search(dom, m, std::regex(R"re(data-loaded="(\d+)")re")))
            v.loaded = std::stoi(m[1]);
        if (std::regex_search(dom, m, std::regex(R"re(data-broken="([^"]*)")re")))
            v.broken = m[1];
        else
            v.broken = "(no mark: the check did not run)";
        return v;
    }

    static inline fs::path dir;
    static inline bool built = false;
};

// One case, so the atlas is built once: the page as built, then the same
// page with a missing picture added, which the check must catch.
TEST_F(Atlas, EveryPictureOnThePageLoadsInABrowser) {
    std::string html = slurp(dir / "atlas" / "index.html");
    int shown = 0;
    for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1))
        ++shown;
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(dir / "atlas"))
        pictures += e.path().extension() == ".png";
    // 36 filter modes, 3 curves, 3 spectra, 2 ring and 2 panner pictures.
    EXPECT_EQ(shown, 46);
    EXPECT_EQ(pictures, 46);
    Verdict v = open(html, "check.html");
    EXPECT_EQ(v.loaded, shown);
    EXPECT_EQ(v.broken, "");

    html.insert(html.rfind("</body>"), "<img src=\"missing.png\" alt=\"missing\">\n");
    v = open(html, "broken.html");
    EXPECT_EQ(v.loaded, shown);
    EXPECT_EQ(v.broken, "missing.png");
}

}  // namespace
