// The context generator as the build runs it: the script hash follows the page script, and bad input stops it.
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes in binary so the bytes on disk match the string exactly; the script hash the test expects
// is computed from that same string.
void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a side×side RGBA image with every byte set to 0x80, for example 32×32×4 = 4096 bytes; a
// row stride of 0 lets libpng derive the stride from the width. ASSERT_TRUE here only ends this
// helper, not the calling test.
void write_icon(const fs::path& path, unsigned side) {
  std::vector<std::uint8_t> pixels(side * side * 4, 0x80);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Builds a CSP hash source: the SHA-256 digest in padded standard base64, wrapped as 'sha256-…'
// with the single quotes. sodium_init must already have succeeded.
std::string hash_source(const std::string& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

struct Project {
  // The process id keeps test processes running in parallel apart; both tests in one process reuse
  // the same folder one after the other.
  fs::path dir = fs::temp_directory_path() / ("yarvo-context-gen-" + std::to_string(getpid()));
  Project() {
    // Clears anything a crashed earlier run left behind before rebuilding the tree.
    fs::remove_all(dir);
    fs::create_directories(dir / "app" / "icons");
    fs::create_directories(dir / "ui");
    write(dir / "ui" / "app.js", "console.log('one');\n");
    write(dir / "ui" / "index.html", "<!doctype html><script type=\"module\" src=\"app.js\"></script>\n");
    write(dir / "ui" / "style.css", "body{}\n");
    write_icon(dir / "app" / "icons" / "icon.png", 32);
    config(R"("0.0.1")", R"(["app.js", "index.html", "style.css"])");
    write(dir / "app" / "capability.json",
          R"({"windows": ["main"], "local": true, "remote": [], "permissions": ["window:allow-start-dragging"]})");
  }
  ~Project() { fs::remove_all(dir); }

  // version and files are spliced in as raw JSON, so callers pass a quoted string and an array
  // literal.
  void config(const std::string& version, const std::string& files) const {
    write(dir / "app" / "app.conf.json", R"({"identifier": "x.y", "productName": "P", "version": )" + version +
                                             R"(, "package": {"name": "p", "description": "d", "authors": ""},
                 "windows": [{"label": "main", "page": "index.html", "title": "T", "width": 10, "height": 10}],
                 "security": {"contentSecurityPolicy": ["script-src 'self'"]},
                 "build": {"pageDir": "../ui", "pageFiles": )" +
                                             files + R"(},
                 "bundle": {"icon": "icons/icon.png"}})");
  }

  // Runs the generator; gives its exit status.
  int generate() const {
    // YARVO_SHELL_DIR is joined to its neighbours as adjacent string literals. Stderr goes to
    // err.txt so error() can show why a run failed; the paths are not quoted.
    std::string command = std::string(YARVO_CONTEXT_GEN) + " --config " + (dir / "app" / "app.conf.json").string() +
                          " --capability " + (dir / "app" / "capability.json").string() + " --permissions " +
                          YARVO_SHELL_DIR "/permissions.json --bridge " YARVO_SHELL_DIR "/js/bridge.js --relay " +
                          YARVO_SHELL_DIR "/js/relay.js --namespace gen --function context --output " +
                          (dir / "out.cpp").string() + " 2>" + (dir / "err.txt").string();
    int status = std::system(command.c_str());
    // A run ended by a signal gives -1, which keeps a crash apart from a refusal with status 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return read(dir / "out.cpp"); }
  std::string error() const { return read(dir / "err.txt"); }
};

TEST(ContextGenerator, TheScriptHashFollowsThePageScript) {
  ASSERT_GE(sodium_init(), 0);
  Project p;
  ASSERT_EQ(p.generate(), 0) << p.error();
  const std::string first = hash_source("console.log('one');\n");
  // The hash must appear as a quoted string literal in the generated source.
  EXPECT_NE(p.output().find("\"" + first + "\""), std::string::npos);
  // Checks that the capability's window:allow-start-dragging permission comes out as an entry for
  // the main window.
  EXPECT_NE(p.output().find("{\"window.start_dragging\", \"main\", true}"), std::string::npos);

  write(p.dir / "ui" / "app.js", "console.log('two');\n");
  ASSERT_EQ(p.generate(), 0) << p.error();
  EXPECT_NE(p.output().find("\"" + hash_source("console.log('two');\n") + "\""), std::string::npos);
  // The old hash must be gone, so each run rewrites the output from the current script rather than
  // keeping earlier content.
  EXPECT_EQ(p.output().find(first), std::string::npos);
}

TEST(ContextGenerator, RefusesWhatCannotMakeAContext) {
  struct Case {
    const char* version;
    const char* files;
    unsigned icon;
    const char* message;
  } cases[] = {
      {R"("0.1")", R"(["app.js", "index.html"])", 32, "\"0.1\" is not a semantic version"},
      {R"("0.0.1")", R"(["app.js", "gone.css", "index.html"])", 32, "cannot read"},
      {R"("0.0.1")", R"(["app.js"])", 32, "the window page \"index.html\" is not one of the page files"},
      {R"("0.0.1")", R"(["../app/app.conf.json", "index.html"])", 32, "is not a path inside the page folder"},
      {R"("0.0.1")", R"(["app.js", "index.html"])", 24, "a multiple of 16"},
  };
  // Each case gets a fresh project and then overwrites its config and icon, so exactly one fault
  // is present. Here 24 fails where 32 passes.
  for (const auto& k : cases) {
    Project p;
    p.config(k.version, k.files);
    write_icon(p.dir / "app" / "icons" / "icon.png", k.icon);
    // Status 1 is expected for every refusal; the message is then looked up as a substring of
    // stderr.
    EXPECT_EQ(p.generate(), 1) << k.message;
    EXPECT_NE(p.error().find(k.message), std::string::npos) << p.error();
  }
}

}  // namespace
