// The texts the session writes and reads: config.json, key.json, entry views and the strength meter, and
// the data folder's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "data_folder.hpp"
#include "entry_view.hpp"
#include "settings.hpp"
#include "strength.hpp"
#include "yarvo_testing/temp_folder.hpp"

namespace {

using namespace yarvo_client_app;
using namespace yarvo_client_app::session;
using yarvo_client::flow::Entry;
using yarvo_client::flow::LocalKey;
using yarvo_testing::FileSizeLimit;
using yarvo_testing::mode_of;

std::string s(std::string_view bytes) { return std::string(bytes); }

TEST(ConfigText, WrittenBytesAreExact) {
  struct Case {
    Config config;
    std::string text;
  } cases[] = {
      {{"https://vault.example/", "иван.петров"}, R"({"server":"https://vault.example/","login":"иван.петров"})"},
      {{"s", "a\"b\tc\\d/e"}, R"({"server":"s","login":"a\"b\tc\\d/e"})"},
      {{"s", "\b\f\n\r\x01\x1f\x7f"},
       R"({"server":"s","login":"\b\f\n\r\u0001\u001f)"
       "\x7f\"}"},
      {{"", s(std::string_view("\0", 1))}, R"({"server":"","login":"\u0000"})"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(write_config(k.config), k.text);
    EXPECT_EQ(read_config(k.text), k.config) << k.text;
  }
}

TEST(ConfigText, AcceptsExactlyTheTwoForms) {
  const Config ivan{"https://v/", "ivan"};
  struct Case {
    std::string text;
    std::optional<Config> config;
  } cases[] = {
      {R"({"server":"https://v/","login":"ivan"})", ivan},
      {" \r\n\t{\n  \"login\" : \"ivan\",\n  \"server\": \"https://v/\"\n}\n", ivan},
      {R"({"n":1.5e-3,"server":"https://v/","o":{"a":[[[{}]],null,true,false,-0]},"login":"ivan","z":[]})", ivan},
      {R"({"n":1e400,"server":"https://v/","o":[-1E+999],"login":"ivan"})", ivan},
      // Skipped members are checked for structure only: invalid UTF-8 and lone surrogates pass there.
      {s("{\"x\":\"\xff\xfe\",\"y\":[\"\\ud800\",{\"\xc0\":1}],\"server\":\"https://v/\",\"login\":\"ivan\"}"), ivan},
      {R"({"\u0073erver":"https:\/\/v\/","login":"\u0069van"})", ivan},
      {R"(["https://v/","ivan"])", ivan},
      {R"({"server":"s","login":"\ud83d\ude00"})", Config{"s", "\xF0\x9F\x98\x80"}},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"server\":\"s\",\"login\":\"l\"}", std::nullopt},
      {R"({"server":5,"login":"l"})", std::nullopt},
      {R"({"server":null,"login":"l"})", std::nullopt},
      {R"({"server":"s"})", std::nullopt},
      {R"({"server":"s","login":"l","login":"l"})", std::nullopt},
      {R"({"server":"s","login":"l"}{})", std::nullopt},
      {R"({"server":"s","login":"l"} x)", std::nullopt},
      {R"({"server":"s","login":"l",})", std::nullopt},
      {R"({"server":"s","login":"l","x":01})", std::nullopt},
      {R"({"server":"s","login":"l","x":[1,]})", std::nullopt},
      {R"({"server":"s","login":"l","x":{"a"}})", std::nullopt},
      {R"({"server":"s","login":"l","x":"\q"})", std::nullopt},
      {R"({"server":"s","login":"l","x":tru})", std::nullopt},
      {s("{\"server\":\"s\",\"login\":\"a\tb\"}"), std::nullopt},
      {s("{\"server\":\"s\",\"login\":\"\xff\"}"), std::nullopt},
      {s("{\"server\":\"s\",\"login\":\"\xed\xa0\x80\"}"), std::nullopt},
      {s("{\"\xff\":1,\"server\":\"s\",\"login\":\"l\"}"), std::nullopt},
      {R"({"server":"s","login":"\ud800"})", std::nullopt},
      {R"({"server":"s","login":"\udc00\ud800"})", std::nullopt},
      {R"(["s"])", std::nullopt},
      {R"(["s","l","x"])", std::nullopt},
      {R"(["s",1])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("s")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(read_config(k.text), k.config) << k.text;
}

TEST(ConfigText, SkipsMembersNestedDeeperThanAnyStack) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(read_config("{\"x\":" + deep + ",\"server\":\"s\",\"login\":\"l\"}"), (Config{"s", "l"}));
  EXPECT_EQ(read_config("{\"x\":" + std::string(200000, '[') + ",\"server\":\"s\",\"login\":\"l\"}"), std::nullopt);
}

TEST(KeyText, WrittenCompactInNameOrderAndReadBack) {
  LocalKey key;
  for (std::size_t i = 0; i < key.wrapped.salt.size(); ++i) key.wrapped.salt[i] = static_cast<std::uint8_t>(i);
  key.wrapped.ct.assign(48, 0xAB);
  const std::string text = write_key_file(key);
  EXPECT_TRUE(text.starts_with(R"({"ct":")")) << text;
  EXPECT_NE(text.find(R"(","nonce":")"), std::string::npos);
  EXPECT_NE(text.find(R"(","salt":"AAECAwQFBgcICQoLDA0ODw=="})"), std::string::npos);
  auto value = read_key_file(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(LocalKey::from_json(*value), key);

  auto pretty = read_key_file(" {\n \"salt\": 1,\n \"salt\": \"x\"\n}\n");
  ASSERT_TRUE(pretty);
  EXPECT_EQ((*pretty)["salt"], "x");
  EXPECT_TRUE(read_key_file(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(read_key_file(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(read_key_file("{} {}"));
  EXPECT_FALSE(read_key_file(""));

  // A further member holding a number beyond the range of a double is read past like any other.
  std::string extra = text;
  extra.insert(1, R"("x":[1e400,-1e999],)");
  auto with_extra = read_key_file(extra);
  ASSERT_TRUE(with_extra) << extra;
  EXPECT_EQ(LocalKey::from_json(*with_extra), key);
}

Entry entry_of(std::string_view payload, std::int64_t id = 7) {
  Entry e;
  e.plaintext.assign(payload.begin(), payload.end());
  e.item_id = id;
  return e;
}

TEST(EntryViewOfPayload, ReadsMembersOrTakesTheWholeTextAsPassword) {
  struct Case {
    std::string payload;
    EntryView view;
  } cases[] = {
      {R"({"service":"почта","login":"ivan","password":"p\"w","extra":[1]})", {7, "почта", "ivan", "p\"w"}},
      {R"({"service":"s","password":12})", {7, "s", "", ""}},
      {R"({"password":"a","password":"b","login":null,"service":{"x":1}})", {7, "", "", "b"}},
      {R"(["s","l","p"])", {7, "", "", ""}},
      {R"("just a string")", {7, "", "", ""}},
      {"true", {7, "", "", ""}},
      {"null", {7, "", "", ""}},
      {"0", {7, "", "", ""}},
      {" 12345 ", {7, "", "", ""}},
      {"0123", {7, "", "", "0123"}},
      {"hunter2", {7, "", "", "hunter2"}},
      {R"({"password":"p"} trailing)", {7, "", "", R"({"password":"p"} trailing)"}},
      {"", {7, "", "", ""}},
      // Each maximal ill-formed subsequence becomes one U+FFFD.
      {s("a\xff"
         "b"),
       {7, "", "",
        "a\xEF\xBF\xBD"
        "b"}},
      {s("\xe2\x82"
         "x"),
       {7, "", "", "\xEF\xBF\xBDx"}},
      {s("\xf0\x9f\x98"), {7, "", "", "\xEF\xBF\xBD"}},
      {s("\xc0\xaf"), {7, "", "", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {s("\xed\xa0\x80"), {7, "", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {s("\xf4\x90\x80\x80"), {7, "", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {s("пароль\xd0"), {7, "", "", "пароль\xEF\xBF\xBD"}},
      {s("{\"password\":\"\xff\"}"), {7, "", "", "{\"password\":\"\xEF\xBF\xBD\"}"}},
      {std::string(129, '['), {7, "", "", std::string(129, '[')}},
      // Numbers beyond the range of a double are JSON as any other.
      {R"({"service":"a","login":"b","password":"c","x":1e400})", {7, "a", "b", "c"}},
      {R"({"service":"s","password":-1e400,"login":)" + std::string(400, '9') + "}", {7, "s", "", ""}},
      {"1e400", {7, "", "", ""}},
      {"1e400x", {7, "", "", "1e400x"}},
  };
  for (const auto& k : cases) EXPECT_EQ(to_entry_view(entry_of(k.payload)), k.view) << k.payload;
}

// A payload of 600 KB with one number beyond a double among its many objects is read within a small factor
// of the time without it (once more than seven seconds, at every unlock), and to the same members.
TEST(EntryViewOfPayload, AHugeNumberAmongManyObjectsIsReadQuickly) {
  std::string objects = R"({"service":"s","x":[)";
  while (objects.size() < 600 * 1024) objects += "{},";
  auto time_to_view = [&objects](std::string_view number) {
    const std::string payload = objects + std::string(number) + R"(],"login":"l","password":"p"})";
    const auto start = std::chrono::steady_clock::now();
    const EntryView view = to_entry_view(entry_of(payload));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(view, (EntryView{7, "s", "l", "p"})) << number;
    return took;
  };
  const auto plain_time = time_to_view("1");
  EXPECT_LT(time_to_view("1e400"), 10 * plain_time + std::chrono::milliseconds(500));
}

TEST(EntryViewOfPayload, JsonFormIsCompactInFieldOrder) {
  EXPECT_EQ(entry_list_json({}), "[]");
  EXPECT_EQ(entry_list_json({{-5, "a\"b", "л\n", "p\\"}, {9223372036854775807, "", "", "\x01"}}),
            R"([{"item_id":-5,"service":"a\"b","login":"л\n","password":"p\\"},)"
            R"({"item_id":9223372036854775807,"service":"","login":"","password":"\u0001"}])");
}

TEST(Strength, LevelsAndTextsOfTheMeter) {
  EXPECT_EQ(strength("").level, 1);
  EXPECT_EQ(strength("").text, "слишком слабый");
  EXPECT_EQ(strength("password").level, 1);
  EXPECT_EQ(strength("correct horse battery staple zebra").level, 4);
  EXPECT_EQ(strength("correct horse battery staple zebra").text, "надёжный");
  for (const char* candidate : {"Tr0ub4dor", "kx7#Qw", "zxcvbn-is-fun"}) {
    StrengthView v = strength(candidate);
    const char* texts[] = {"слишком слабый", "приемлемый", "хороший", "надёжный"};
    ASSERT_GE(v.level, 1);
    ASSERT_LE(v.level, 4);
    EXPECT_EQ(v.text, texts[v.level - 1]);
  }
}

class DataFolder : public ::testing::Test {
 protected:
  yarvo_testing::TempFolder temp{"yarvo-settings"};
  const std::filesystem::path root = temp.path();
};

TEST_F(DataFolder, IsEnrolledAsksForBothEntriesOfAnyKind) {
  const auto dir = root / "ru.zelv.yarvo.client";
  EXPECT_FALSE(is_enrolled(dir));
  ASSERT_TRUE(create_private_folder(dir));
  EXPECT_FALSE(is_enrolled(dir));
  std::ofstream(dir / "key.json").flush();
  EXPECT_FALSE(is_enrolled(dir));
  std::filesystem::create_directory(dir / "config.json");
  EXPECT_TRUE(is_enrolled(dir));
  EXPECT_EQ(read_file(dir / "config.json"), std::nullopt);  // a folder is no file to read
  EXPECT_EQ(read_file(dir / "key.json"), "");
  EXPECT_FALSE(is_enrolled(root / "none"));
}

// What is not a regular file is no file to read, and asking never waits: a FIFO would block the open until a
// writer came. A symbolic link to a regular file is read through.
TEST_F(DataFolder, OnlyARegularFileIsReadAndNothingWaits) {
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::ofstream(root / "regular") << "text";
  std::filesystem::create_symlink(root / "regular", root / "to-regular");
  std::filesystem::create_symlink(root / "fifo", root / "to-fifo");
  std::filesystem::create_symlink("/dev/zero", root / "to-device");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  struct Case {
    const char* name;
    std::optional<std::string> content;
  } cases[] = {
      {"fifo", std::nullopt},     {"to-fifo", std::nullopt}, {"to-device", std::nullopt},
      {"dangling", std::nullopt}, {"regular", "text"},       {"to-regular", "text"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(yarvo_testing::without_waiting_on(root / "fifo", [&] { return read_file(root / k.name); }), k.content)
        << k.name;
  }
}

TEST_F(DataFolder, FolderAndFilesAreTheUsersAloneWhateverTheUmask) {
  const mode_t old = ::umask(0);
  const auto dir = root / "a" / "b" / "ru.zelv.yarvo.client";
  EXPECT_TRUE(create_private_folder(dir));
  EXPECT_TRUE(create_private_folder(dir));  // an existing folder is accepted
  EXPECT_TRUE(write_files_atomically(dir, {"config.json", "{}"}, {"key.json", "k"}));
  ::umask(0777);
  EXPECT_TRUE(write_files_atomically(dir, {"config.json", "{}"}, {"key.json", "k"}));
  ::umask(old);
  for (const auto& p : {root / "a", root / "a" / "b", dir}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "key.json"), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);

  std::ofstream(root / "file").flush();
  EXPECT_FALSE(create_private_folder(root / "file"));
  EXPECT_FALSE(create_private_folder(root / "file" / "sub"));
}

// An existing data folder is made the user's alone, or refused when it is another user's; the folders above it
// are left as they are. A symbolic link in its place counts as the folder it leads to.
TEST_F(DataFolder, AnExistingFolderIsSetToTheUsersAloneOrRefused) {
  const auto parent = root / "shared";
  const auto dir = parent / "ru.zelv.yarvo.client";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_TRUE(create_private_folder(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(parent), 0755u);

  const auto elsewhere = root / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0775), 0);
  std::filesystem::create_directory_symlink(elsewhere, root / "linked");
  EXPECT_TRUE(create_private_folder(root / "linked"));
  EXPECT_EQ(mode_of(elsewhere), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const auto theirs = root / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::create_directory_symlink(theirs, root / "to-theirs");
  EXPECT_FALSE(create_private_folder(theirs));
  EXPECT_FALSE(create_private_folder(root / "to-theirs"));
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(DataFolder, AFailedWriteLeavesTheEarlierFilesWhole) {
  ASSERT_TRUE(write_files_atomically(root, {"config.json", "earlier"}, {"key.json", "ek"}));
  bool written = false;
  {
    // A file-size limit makes the write fail part-way, as a full disk would.
    FileSizeLimit limit(8);
    written =
        write_files_atomically(root, {"config.json", "a longer text than the limit"}, {"key.json", "k"}).has_value();
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(root / "config.json"), "earlier");
  EXPECT_EQ(read_file(root / "key.json"), "ek");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 2);  // no temporary file left
  EXPECT_FALSE(write_files_atomically(root / "missing", {"config.json", "x"}, {"key.json", "y"}));
}

// Two files written together: both temporary files are written before either is renamed, and a failure after
// the first rename puts the earlier first file back (or removes it again where there was none).
TEST_F(DataFolder, TwoFilesWrittenTogetherChangeTogetherOrNotAtAll) {
  const auto dir = root / "ru.zelv.yarvo.client";
  ASSERT_TRUE(create_private_folder(dir));
  ASSERT_TRUE(write_files_atomically(dir, {"config.json", "earlier config"}, {"key.json", "earlier key"}));
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir), {}); };
  auto failure = [](const std::expected<void, WriteFailure>& r) {
    return r ? std::string("written") : std::to_string(r.error().file) + (r.error().earlier_kept ? " kept" : " lost");
  };
  {
    FileSizeLimit limit(16);  // the new config.json fits, the new key.json does not
    EXPECT_EQ(failure(write_files_atomically(dir, {"config.json", "new config"},
                                             {"key.json", "a new key longer than the limit"})),
              "1 kept");
    EXPECT_EQ(failure(write_files_atomically(dir, {"config.json", "a new config longer than the limit"},
                                             {"key.json", "new key"})),
              "0 kept");
  }
  EXPECT_EQ(read_file(dir / "config.json"), "earlier config");
  EXPECT_EQ(read_file(dir / "key.json"), "earlier key");
  EXPECT_EQ(entries(), 2);

  // A folder named key.json: its rename fails after config.json's, which is undone.
  std::filesystem::remove(dir / "key.json");
  std::filesystem::create_directory(dir / "key.json");
  EXPECT_EQ(failure(write_files_atomically(dir, {"config.json", "new config"}, {"key.json", "new key"})), "1 kept");
  EXPECT_EQ(read_file(dir / "config.json"), "earlier config");
  std::filesystem::remove(dir / "config.json");
  EXPECT_EQ(failure(write_files_atomically(dir, {"config.json", "new config"}, {"key.json", "new key"})), "1 kept");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "key.json"));
  EXPECT_EQ(entries(), 1);

  std::filesystem::remove(dir / "key.json");
  ASSERT_TRUE(write_files_atomically(dir, {"config.json", "new config"}, {"key.json", "new key"}));
  ASSERT_TRUE(write_files_atomically(dir, {"config.json", "newer config"}, {"key.json", "newer key"}));
  EXPECT_EQ(read_file(dir / "config.json"), "newer config");
  EXPECT_EQ(read_file(dir / "key.json"), "newer key");
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "key.json"), 0600u);
  EXPECT_EQ(entries(), 2);  // the earlier files set aside are gone
}

// Runs `body` in a child process that may write in `folder` but neither list nor open it (mode 0300): as another
// user (nobody) when this process is root, which opens any folder, and otherwise as this user. Gives the child's
// exit status, or -1.
int in_unreadable_folder(const std::filesystem::path& folder, const std::function<int()>& body) {
  const bool root = ::geteuid() == 0;
  if ((root && ::chown(folder.c_str(), 65534, 65534) != 0) || ::chmod(folder.c_str(), 0300) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  (void)::chmod(folder.c_str(), 0700);
  return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The renames reach the disk only with the folder: one that cannot be flushed after them fails the write, and
// two files written together are put back as they were.
TEST_F(DataFolder, AFolderThatCannotBeFlushedFailsTheWrite) {
  const auto dir = root / "ru.zelv.yarvo.client";
  ASSERT_TRUE(create_private_folder(dir));
  ASSERT_TRUE(write_files_atomically(dir, {"config.json", "earlier config"}, {"key.json", "earlier key"}));
  ASSERT_EQ(::chmod(root.c_str(), 0711), 0);  // the way to it open to the other user
  const int status = in_unreadable_folder(dir, [&] {
    auto both = write_files_atomically(dir, {"config.json", "new config"}, {"key.json", "new key"});
    return both || both.error().file != 1 || !both.error().earlier_kept ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "the pair was reported written or not put back";
  EXPECT_EQ(read_file(dir / "config.json"), "earlier config");
  EXPECT_EQ(read_file(dir / "key.json"), "earlier key");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);  // no temporary file left
}

// What a write cut short (the process killed, the power lost) left behind: the next write of that file removes
// its temporary files, which carry the program's mark, and nothing else: a person's own copies beside the files
// under any name they would choose stay. Until then the temporary files count for nothing.
TEST_F(DataFolder, TheNextWriteOfAFileRemovesOnlyTheTemporaryFilesThatAnEarlierOneLeft) {
  const auto dir = root / "ru.zelv.yarvo.client";
  ASSERT_TRUE(create_private_folder(dir));
  const char* left[] = {".key.json.yarvo-tmp.a1B2c3", ".key.json.yarvo-tmp.ZZZZZZ", ".config.json.yarvo-tmp.q9W8e7"};
  const char* kept[] = {".key.json.backup",
                        ".config.json.before",
                        ".key.json.a1B2c3",
                        ".key.json.yarvo-tmp.a1B2c",
                        ".key.json.yarvo-tmp.a1B2c3d",
                        ".key.json.yarvo-tmp.a1-2c3",
                        "key.json.yarvo-tmp.a1B2c3",
                        ".key.json.yarvo-tmpXa1B2c3",
                        "key.json.bak",
                        ".config.json.yarvo-tmp.q9W8e7.old"};
  for (const char* name : left) std::ofstream(dir / name) << R"({"ct":"half)";
  for (const char* name : kept) std::ofstream(dir / name) << "not ours";
  // A folder and a link of a temporary file's name are no temporary files; the link's file stays too.
  std::filesystem::create_directory(dir / ".key.json.yarvo-tmp.d1r2c3");
  std::ofstream(root / "linked") << "not ours";
  std::filesystem::create_symlink(root / "linked", dir / ".key.json.yarvo-tmp.l1n2k3");
  EXPECT_FALSE(is_enrolled(dir));
  EXPECT_EQ(read_file(dir / "key.json"), std::nullopt);

  ASSERT_TRUE(write_files_atomically(dir, {"config.json", "{}"}, {"key.json", "whole"}));
  for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : kept) EXPECT_EQ(read_file(dir / name), "not ours") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".key.json.yarvo-tmp.d1r2c3"));
  EXPECT_EQ(read_file(dir / ".key.json.yarvo-tmp.l1n2k3"), "not ours");
  EXPECT_EQ(read_file(dir / "key.json"), "whole");
  EXPECT_TRUE(is_enrolled(dir));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2 + std::ssize(kept) + 2);
}

}  // namespace
