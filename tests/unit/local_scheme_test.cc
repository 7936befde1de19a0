// The "qlapp" scheme: which file a URL names, what it is served as, and that
// nothing outside the www folder can be reached, whatever the URL says.

#include "ui/local_scheme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ui/web_resources.h"

namespace fs = std::filesystem;

namespace {

// A directory of its own under the system's temporary folder, deleted with the object. The process
// id keeps test programs running side by side apart, and the counter does the same for several
// folders within one program.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    root_ =
        fs::temp_directory_path() / ("quillet-scheme-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a run that died before its destructor may have left files under
    // this very name.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    fs::remove_all(root_, ec);
  }
  // A copy would own the same path, and the first of the two to go would delete the files under
  // the other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& root() const { return root_; }
  // Creates missing parent folders first. The stream is a temporary, so the file is flushed and
  // closed when the statement ends and can be read right away. The path has to be relative: joined
  // to an absolute one, root_ would be dropped.
  void write(const fs::path& relative, const std::string& content) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

 private:
  fs::path root_;
};

// www/ beside a secret that must stay out of reach, with links both ways.
class LocalSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("secret.txt", "SECRET");
    folder.write("www/index.html", "<p>editor</p>");
    folder.write("www/app.JS", "js");
    folder.write("www/font.woff2", "font");
    folder.write("www/data.json", "{}");
    folder.write("www/sub/page.html", "page");
    // The link itself lies inside www and its target exists, so a check on the spelling of the
    // path alone would let it through.
    fs::create_symlink(folder.root() / "secret.txt", folder.root() / "www" / "link-out.txt");
    // A link back to www makes a cycle, yet its target stays inside, so paths through it must
    // still be served.
    fs::create_symlink(folder.root() / "www", folder.root() / "www" / "sub" / "loop");
    fs::create_symlink("app.JS", folder.root() / "www" / "alias.js");
  }
  ScratchFolder folder;
};

TEST_F(LocalSchemeTest, ServesFilesInsideTheFolderAndNothingElse) {
  // Served with "www/" written with a trailing slash: the root's spelling does not matter.
  LocalScheme scheme(folder.root() / "www/");
  struct Case {
    std::string url;
    std::string body;  // "" : must fail with -1100
    std::string type = {};
  };
  const std::string html = "text/html; charset=utf-8";
  // The host, the query and the fragment play no part in finding the file. Escapes are decoded
  // before the location is judged, so %2e%2e counts as a step up: sub/../../secret.txt climbs from
  // www/sub to www and on to the folder holding the secret. The row with an explicit length of 29
  // has a real NUL after 24 characters; built without the length, the string would end there and
  // name the valid index.html.
  const std::vector<Case> cases{
      {"qlapp://local/", "<p>editor</p>", html},
      {"qlapp://local", "<p>editor</p>", html},
      {"qlapp://local/index.html?v=2#top", "<p>editor</p>", html},
      {"qlapp://other-host/index.html", "<p>editor</p>", html},
      {"qlapp://local/app.JS", "js", "text/javascript; charset=utf-8"},
      {"qlapp://local/alias.js", "js", "text/javascript; charset=utf-8"},
      {"qlapp://local/font.woff2", "font", "application/octet-stream"},
      {"qlapp://local/data.json", "{}", "application/json"},
      {"qlapp://local/sub/%70age.html", "page", html},
      {"qlapp://local/sub/./../sub/page.html", "page", html},
      {"qlapp://local/sub/loop/index.html", "<p>editor</p>", html},
      // Everything below names something outside the folder, nothing, or garbage.
      {"qlapp://local/../secret.txt", ""},
      {"qlapp://local/sub/../../secret.txt", ""},
      {"qlapp://local/%2e%2e/secret.txt", ""},
      {"qlapp://local/%2E%2E%2Fsecret.txt", ""},
      {"qlapp://local/sub/..%2f..%2fsecret.txt", ""},
      {"qlapp://local/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd", ""},
      {"qlapp://local//etc/passwd", ""},
      {"qlapp://local/link-out.txt", ""},
      {"qlapp://local/missing.css", ""},
      {"qlapp://local/sub", ""},
      {"qlapp://local/sub/", ""},
      {"qlapp://local/%zz.html", ""},
      {"qlapp://local/index.html%00.png", ""},
      {std::string("qlapp://local/index.html\0.png", 29), ""},
      {"qlapp://local/%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    platform::SchemeReply reply = scheme.answer(c.url);
    if (c.body.empty()) {
      EXPECT_TRUE(reply.failed());
      // Outside, missing and malformed all give the same code, so a page cannot learn from it
      // whether a file exists beyond the folder.
      EXPECT_EQ(reply.errorCode.value_or(0), LocalScheme::kFileDoesNotExist);
      EXPECT_TRUE(reply.body.empty());
      continue;
    }
    ASSERT_FALSE(reply.failed());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
    // The whole map is compared, so an additional header fails the test as well.
    EXPECT_EQ(reply.headers,
              (std::map<std::string, std::string>{{"Content-Type", c.type}, {"Cache-Control", "no-cache"}}));
  }
}

TEST(LocalScheme, MimeTypesByExtensionIgnoringCase) {
  // The extension may come with or without its dot. Unlisted types, woff2 among them, and an empty
  // extension are served as plain bytes.
  const std::vector<std::pair<std::string, std::string>> cases{{"html", "text/html; charset=utf-8"},
                                                               {"HTML", "text/html; charset=utf-8"},
                                                               {".js", "text/javascript; charset=utf-8"},
                                                               {"css", "text/css; charset=utf-8"},
                                                               {"json", "application/json"},
                                                               {"Png", "image/png"},
                                                               {"svg", "image/svg+xml"},
                                                               {"woff2", "application/octet-stream"},
                                                               {"", "application/octet-stream"}};
  for (const auto& [ext, type] : cases) EXPECT_EQ(LocalScheme::mime(ext), type) << ext;
}

TEST(WebResources, FindsAnInstalledCopyBeforeTheBuildTreeAndTheBuildTreeOnlyFromInside) {
  ScratchFolder folder;
  const fs::path prefix = folder.root() / "usr";
  const fs::path build = folder.root() / "build";
  folder.write("usr/share/quillet/www/index.html", "installed");
  folder.write("opt/share/quillet/www/index.html", "configured");
  folder.write("build/www/index.html", "built");
  const fs::path configured = folder.root() / "opt/share/quillet/www";
  const fs::path builtWww = build / "www";

  // All three folders exist here, so this shows the order: share beside the executable's bin
  // folder comes first. The executables themselves are never created; the search works from their
  // paths.
  EXPECT_EQ(web_resources::findWebFolder(prefix / "bin/quillet", configured, builtWww), prefix / "share/quillet/www");
  EXPECT_EQ(web_resources::findWebFolder(folder.root() / "elsewhere/bin/quillet", configured, builtWww), configured);
  // An empty configured path is passed over, and the build copy counts because the executable's
  // path lies under the build folder.
  EXPECT_EQ(web_resources::findWebFolder(build / "src/quillet", {}, builtWww), builtWww);
  EXPECT_EQ(web_resources::findWebFolder(folder.root() / "elsewhere/bin/quillet", {}, builtWww), std::nullopt)
      << "an executable outside the build tree never serves the developer's copy";
  // The executable is inside the build tree again, but neither candidate exists, so a folder is
  // not returned on the strength of its path alone.
  EXPECT_EQ(web_resources::findWebFolder(build / "src/quillet", folder.root() / "none", folder.root() / "none2"),
            std::nullopt);
}

}  // namespace
