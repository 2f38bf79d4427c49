#include "settings.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "json_string.hpp"
#include "yarvo_platform/utf8.hpp"

namespace yarvo_client_app::session {
namespace {

namespace utf8 = yarvo_platform::utf8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A reader of JSON text that decodes only what config.json needs and checks the rest for structure alone.
// Nothing in it recurses, so a skipped value may be nested to any depth.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() const { return i_ == s_.size(); }

  // A string whose escapes are decoded into `out`; false for malformed text, and for a decoded text that is
  // not valid UTF-8 (raw bytes or an unpaired surrogate escape).
  bool text(std::string& out) {
    bool well_formed = true;
    if (!string(&out, well_formed)) return false;
    return well_formed && utf8::is_valid(out);
  }

  // Any well-formed JSON value; strings are checked for their structure only.
  bool skip_value() {
    std::vector<char> open;  // the containers around the current value
    for (;;) {
      space();
      if (eat('{')) {
        space();
        if (!eat('}')) {
          open.push_back('{');
          if (!member_name()) return false;
          continue;
        }
      } else if (eat('[')) {
        space();
        if (!eat(']')) {
          open.push_back('[');
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value has ended: close what ends with it, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        space();
        if (eat(',')) {
          if (open.back() == '{' && !member_name()) return false;
          break;
        }
        if (!eat(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  // A member name and its colon, the name checked for structure only.
  bool member_name() {
    space();
    bool ignored = true;
    if (!string(nullptr, ignored)) return false;
    space();
    return eat(':');
  }

  bool scalar() {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    bool ignored = true;
    if (c == '"') return string(nullptr, ignored);
    if (c == '-' || is_digit(c)) return number();
    return word("true") || word("false") || word("null");
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool digits() {
    std::size_t from = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > from;
  }

  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(std::uint32_t& value) {
    if (s_.size() - i_ < 4) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      value = value * 16 + d;
    }
    return true;
  }

  // A string at the reading position. With `out`, its escapes are decoded there and an unpaired surrogate
  // escape clears `well_formed`; without, only its structure is checked.
  bool string(std::string* out, bool& well_formed) {
    if (!eat('"')) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t unit;
          if (!hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            std::size_t back = i_;
            i_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else i_ = back;  // the next escape stands on its own
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) well_formed = false;
          else if (out) utf8::append(*out, static_cast<char32_t>(unit));
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain);
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<Config> read_config_object(Reader& r) {
  std::optional<std::string> server, login;
  r.space();
  if (!r.eat('}')) {
    for (;;) {
      r.space();
      std::string name;
      if (!r.text(name)) return std::nullopt;
      r.space();
      if (!r.eat(':')) return std::nullopt;
      r.space();
      if (name == "server" || name == "login") {
        std::optional<std::string>& field = name == "server" ? server : login;
        if (field) return std::nullopt;
        std::string value;
        if (!r.text(value)) return std::nullopt;
        field = std::move(value);
      } else if (!r.skip_value()) {
        return std::nullopt;
      }
      r.space();
      if (r.eat(',')) continue;
      if (r.eat('}')) break;
      return std::nullopt;
    }
  }
  if (!server || !login) return std::nullopt;
  return Config{std::move(*server), std::move(*login)};
}

std::optional<Config> read_config_array(Reader& r) {
  Config config;
  r.space();
  if (!r.text(config.server)) return std::nullopt;
  r.space();
  if (!r.eat(',')) return std::nullopt;
  r.space();
  if (!r.text(config.login)) return std::nullopt;
  r.space();
  if (!r.eat(']')) return std::nullopt;
  return config;
}

}  // namespace

std::string write_config(const Config& config) {
  std::string out = "{\"server\":";
  json_string::append(out, config.server);
  out += ",\"login\":";
  json_string::append(out, config.login);
  out += '}';
  return out;
}

std::optional<Config> read_config(std::string_view text) {
  Reader r(text);
  r.space();
  std::optional<Config> config;
  if (r.eat('{')) config = read_config_object(r);
  else if (r.eat('[')) config = read_config_array(r);
  if (!config) return std::nullopt;
  r.space();
  if (!r.at_end()) return std::nullopt;
  return config;
}

std::string write_key_file(const yarvo_client::flow::LocalKey& key) { return key.to_json().dump(); }

std::optional<yarvo_client::api::Json> read_key_file(std::string_view text) {
  return yarvo_client::api::parse_json(text);
}

}  // namespace yarvo_client_app::session
