// Generates the application context (a C++ source file) from the application configuration:
//   yarvo_context_gen --config FILE --capability FILE --permissions FILE --bridge FILE --relay FILE
//                     --namespace NS --function NAME --output FILE [--depfile FILE]
// The page files named by the configuration go into a brotli-compressed file table with the SHA-256 hashes of
// its scripts; the packaging icon is decoded into the 16x16 RGBA window icon; the capability and the shell's
// permission manifests become the access table.

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "yarvo_shell/context.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int icon_size = 16;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> dependencies;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  dependencies.push_back(fs::absolute(path).lexically_normal().string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json read_json(const fs::path& path) {
  json value = json::parse(read_file(path), nullptr, false);
  if (value.is_discarded() || !value.is_object()) throw Failure(path.string() + " is not a JSON object");
  return value;
}

const json& need(const json& object, const std::string& key, const std::string& where) {
  if (!object.is_object() || !object.contains(key)) throw Failure(where + " has no \"" + key + "\"");
  return object.at(key);
}

std::string text(const json& object, const std::string& key, const std::string& where) {
  const json& v = need(object, key, where);
  if (!v.is_string()) throw Failure(where + ": \"" + key + "\" must be a text");
  return v.get<std::string>();
}

int number(const json& object, const std::string& key, const std::string& where) {
  const json& v = need(object, key, where);
  if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 100000)
    throw Failure(where + ": \"" + key + "\" must be a positive integer");
  return v.get<int>();
}

std::string brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
    throw Failure("brotli compression failed");
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// The icon as 16x16 RGBA: an image of 16x16 is taken as it is, a larger square whose side is a multiple of 16
// is reduced by averaging each block (weighted by alpha, so transparent pixels lend no colour).
std::string window_icon(const fs::path& path) {
  std::string encoded = read_file(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size()))
    throw Failure(path.string() + " is not a PNG image");
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    throw Failure(path.string() + ": " + image.message);
  const png_uint_32 side = image.width;
  if (side != image.height || side % icon_size != 0)
    throw Failure(path.string() + " must be square with a side that is a multiple of 16");
  const png_uint_32 block = side / icon_size;
  std::string out(icon_size * icon_size * 4, '\0');
  for (png_uint_32 y = 0; y < icon_size; ++y) {
    for (png_uint_32 x = 0; x < icon_size; ++x) {
      unsigned long sum[4] = {0, 0, 0, 0};
      for (png_uint_32 dy = 0; dy < block; ++dy) {
        for (png_uint_32 dx = 0; dx < block; ++dx) {
          const std::uint8_t* p = &pixels[((y * block + dy) * side + x * block + dx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned long>(p[c]) * p[3];
          sum[3] += p[3];
        }
      }
      char* q = &out[(y * icon_size + x) * 4];
      const unsigned long n = static_cast<unsigned long>(block) * block;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<char>(sum[3] == 0 ? 0 : (sum[c] + sum[3] / 2) / sum[3]);
      q[3] = static_cast<char>((sum[3] + n / 2) / n);
    }
  }
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n\"";
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const std::string& bytes) {
  std::string out = "const std::uint8_t " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out += buf;
  }
  if (bytes.empty()) out += "0";
  return out + "\n};\n";
}

struct Options {
  std::map<std::string, std::string> values;
  std::string get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw Failure("missing option --" + key);
    return it->second;
  }
};

std::string generate(const Options& options) {
  const fs::path config_path = options.get("config");
  const fs::path config_dir = fs::absolute(config_path).parent_path();
  const json config = read_json(config_path);
  const std::string where = config_path.filename().string();

  const std::string identifier = text(config, "identifier", where);
  const std::string product_name = text(config, "productName", where);
  const std::string version = text(config, "version", where);
  if (!yarvo_shell::parse_semver(version)) throw Failure(where + ": \"" + version + "\" is not a semantic version");
  const json& package = need(config, "package", where);

  // Windows.
  const json& windows = need(config, "windows", where);
  if (!windows.is_array() || windows.empty()) throw Failure(where + ": \"windows\" must list at least one window");

  // The file table.
  const json& build = need(config, "build", where);
  const fs::path page_dir = config_dir / text(build, "pageDir", where + " build");
  const json& page_files = need(build, "pageFiles", where + " build");
  if (!page_files.is_array() || page_files.empty()) throw Failure(where + ": \"pageFiles\" must list the page files");
  std::string arrays, files, script_hashes, page_hashes;
  for (std::size_t i = 0; i < page_files.size(); ++i) {
    if (!page_files[i].is_string()) throw Failure(where + ": page files are texts");
    const std::string name = page_files[i].get<std::string>();
    if (name.empty() || name.find("..") != std::string::npos || name[0] == '/')
      throw Failure(where + ": \"" + name + "\" is not a path inside the page folder");
    const std::string content = read_file(page_dir / name);
    const std::string key = "/" + name;
    const std::string array = "file_" + std::to_string(i);
    arrays += byte_array(array, brotli(content));
    files += "      {" + c_string(key) + ", {" + array + ", sizeof " + array + "}},\n";
    if (key.ends_with(".js") || key.ends_with(".mjs"))
      script_hashes += "      " + c_string(sha256_source(content)) + ",\n";
    // Pages carry no inline script or style of their own: their list of inline hashes is empty.
    if (key.ends_with(".html")) page_hashes += "      {" + c_string(key) + ", {}},\n";
  }
  for (const json& w : windows) {
    const std::string page = text(w, "page", where + " window");
    bool found = false;
    for (const json& f : page_files) found = found || f == page;
    if (!found) throw Failure(where + ": the window page \"" + page + "\" is not one of the page files");
  }

  // The access table: every command of every permission of the capability, for each of its windows.
  const json capability = read_json(options.get("capability"));
  const json manifests = read_json(options.get("permissions"));
  const bool local = need(capability, "local", "the capability").get<bool>();
  const json& remote = need(capability, "remote", "the capability");
  if (!remote.is_array() || !remote.empty()) throw Failure("the capability admits no remote address");
  std::string access;
  for (const json& window : need(capability, "windows", "the capability")) {
    for (const json& permission : need(capability, "permissions", "the capability")) {
      const std::string id = permission.get<std::string>();
      if (!manifests.contains(id)) throw Failure("the shell has no permission \"" + id + "\"");
      for (const json& command : manifests.at(id))
        access += "      {" + c_string(command.get<std::string>()) + ", " + c_string(window.get<std::string>()) + ", " +
                  (local ? "true" : "false") + "},\n";
    }
  }

  // The policy, one text of its directives.
  std::string policy;
  for (const json& directive : need(need(config, "security", where), "contentSecurityPolicy", where + " security")) {
    if (!policy.empty()) policy += "; ";
    policy += directive.get<std::string>();
  }

  const std::string icon = window_icon(config_dir / text(need(config, "bundle", where), "icon", where + " bundle"));
  const std::string bridge = read_file(options.get("bridge"));
  const std::string relay = read_file(options.get("relay"));

  std::string out;
  out += "// Generated by yarvo_context_gen from " + where + ": do not edit.\n";
  out += "#include <cstdint>\n#include <expected>\n#include <string>\n\n#include \"yarvo_shell/context.hpp\"\n\n";
  out += "namespace {\n\n" + arrays + byte_array("icon_rgba", icon);
  out += "const char bridge_script[] =\n" + c_string(bridge) + ";\n";
  out += "const char relay_script[] =\n" + c_string(relay) + ";\n\n}  // namespace\n\n";
  out += "namespace " + options.get("namespace") + " {\n\n";
  out += "std::expected<yarvo_shell::Context, std::string> " + options.get("function") + "() {\n";
  out += "  yarvo_shell::Context c;\n";
  out += "  c.identifier = " + c_string(identifier) + ";\n";
  out += "  c.product_name = " + c_string(product_name) + ";\n";
  out += "  c.version = " + c_string(version) + ";\n";
  out += "  auto version = yarvo_shell::parse_semver(c.version);\n";
  out += "  if (!version) return std::unexpected(\"the version \" + c.version + \" is not a semantic version\");\n";
  out += "  c.package = yarvo_shell::PackageInfo{" + c_string(product_name) + ", *version, " +
         c_string(text(package, "authors", where + " package")) + ", " +
         c_string(text(package, "description", where + " package")) + ", " +
         c_string(text(package, "name", where + " package")) + "};\n";
  for (const json& w : windows) {
    const std::string ww = where + " window";
    out += "  {\n    yarvo_shell::WindowConfig w;\n";
    out += "    w.label = " + c_string(text(w, "label", ww)) + ";\n";
    out += "    w.page = " + c_string(text(w, "page", ww)) + ";\n";
    out += "    w.title = " + c_string(text(w, "title", ww)) + ";\n";
    out += "    w.width = " + std::to_string(number(w, "width", ww)) + ";\n";
    out += "    w.height = " + std::to_string(number(w, "height", ww)) + ";\n";
    if (w.contains("minWidth")) out += "    w.min_width = " + std::to_string(number(w, "minWidth", ww)) + ";\n";
    if (w.contains("minHeight")) out += "    w.min_height = " + std::to_string(number(w, "minHeight", ww)) + ";\n";
    out += std::string("    w.center = ") + (w.value("center", false) ? "true" : "false") + ";\n";
    out += std::string("    w.resizable = ") + (w.value("resizable", true) ? "true" : "false") + ";\n";
    out += "    c.windows.push_back(std::move(w));\n  }\n";
  }
  out += "  c.content_security_policy = " + c_string(policy) + ";\n";
  out += "  c.files.files = {\n" + files + "  };\n";
  out += "  c.files.script_hashes = {\n" + script_hashes + "  };\n";
  out += "  c.files.page_hashes = {\n" + page_hashes + "  };\n";
  out += "  c.icon = yarvo_shell::WindowIcon{" + std::to_string(icon_size) + ", " + std::to_string(icon_size) +
         ", {icon_rgba, sizeof icon_rgba}};\n";
  out += "  c.bridge_script = {bridge_script, sizeof bridge_script - 1};\n";
  out += "  c.relay_script = {relay_script, sizeof relay_script - 1};\n";
  out += "  c.access.allowed = {\n" + access + "  };\n";
  out += "  c.access.check_application_commands = false;\n";
  out += "  c.config_dir = " + c_string(config_dir.lexically_normal().string()) + ";\n";
  out += "  return c;\n}\n\n}  // namespace " + options.get("namespace") + "\n";
  return out;
}

void write_if_changed(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str() == content) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw Failure("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw Failure("libsodium cannot start");
    Options options;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--", 0) != 0 || i + 1 >= argc) throw Failure("unexpected argument " + arg);
      options.values[arg.substr(2)] = argv[++i];
    }
    const std::string source = generate(options);
    const fs::path output = options.get("output");
    write_if_changed(output, source);
    if (options.values.contains("depfile")) {
      std::string deps = output.string() + ":";
      for (const auto& d : dependencies) deps += " " + d;
      write_if_changed(options.get("depfile"), deps + "\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "yarvo_context_gen: " << e.what() << "\n";
    return 1;
  }
}
