// The file area: atomic replacement, outputs that are special files, and the
// leftovers of writes that died half-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {
namespace {

namespace fs = std::filesystem;

// Runs the file helpers against a real temporary folder: capped reads of regular files, atomic
// replacement, claiming a new name, and outputs that go through links or pipes. Each test gets its
// own folder from mkdtemp and loses it with all its contents afterwards, so links, FIFOs and stray
// temporaries can have fixed names without meeting those of another test. The read helper marks
// the test as failed when a file can't be read but still returns a string, so the comparison after
// it runs as well.
struct FilesTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/hookpop_files_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string read(const std::string& p) {
    std::string s;
    EXPECT_TRUE(read_file(p, s)) << p;
    return s;
  }
};

TEST_F(FilesTest, ReadsOnlyRegularFilesWithinTheirCap) {
  // Starts with a known text, so that every refusal below can show that it left the caller's
  // string alone.
  std::string out = "kept", why;
  // The device reports a size of zero yet never runs out of data, so a size check alone would not
  // turn it away.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  // A plain open for reading would block here, because nothing ever opens the other end.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  fs::create_directory(dir + "/folder");
  { std::ofstream(dir + "/big") << std::string(101, 'x'); }
  { std::ofstream(dir + "/fits") << std::string(100, 'x'); }
  // The cap is inclusive: with 100 allowed, 101 bytes are refused and 100 are read. The reasons
  // are compared whole, so their wording is part of what the test holds fixed.
  const std::pair<std::string, std::string> refused[] = {
      {"zero", "is not a regular file"},         {"fifo", "is not a regular file"},  // and no wait for a writer
      {"folder", "is a folder, not a file"},     {"big", "is 101 bytes; at most 100 are read"},
      {"missing", "cannot read (no such file)"},
  };
  for (auto& [name, want] : refused) {
    EXPECT_FALSE(read_file(dir + "/" + name, out, 100, &why)) << name;
    EXPECT_EQ(why, want) << name;
    EXPECT_EQ(out, "kept") << name;
  }
  ASSERT_TRUE(read_file(dir + "/fits", out, 100, &why));
  EXPECT_EQ(out.size(), 100u);
  // Through a link to a regular file is fine.
  ASSERT_EQ(symlink((dir + "/fits").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_TRUE(read_file(dir + "/link", out, 100));
}

TEST_F(FilesTest, NewFilesNeverReplaceOneAnotherAcrossProcesses) {
  const std::string path = dir + "/take.replay";
  bool taken = false;
  ASSERT_TRUE(write_new_file_atomic(path, "first", taken));
  // A name already in use sets taken, which tells the caller to try another name rather than give
  // up; the children below depend on that difference.
  EXPECT_FALSE(write_new_file_atomic(path, "second", taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(read(path), "first");
  // Eight games storing a take at the same second each claim their own name.
  std::vector<pid_t> kids;
  for (int k = 0; k < 8; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      // A child passes over a name only when another child has it, so eight children need no name
      // beyond 8. Exit code 0 means a claim, 1 a failure other than a taken name, 2 that no name
      // was left.
      for (int n = 1; n < 100; ++n) {
        bool t = false;
        // _exit skips the fixture's TearDown and the exit handlers, so a child can't delete the
        // folder its siblings are still using.
        if (write_new_file_atomic(dir + "/race-" + std::to_string(n) + ".replay", std::to_string(k), t)) _exit(0);
        if (!t) _exit(1);
      }
      _exit(2);
    }
    kids.push_back(pid);
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // Each file holds its writer's number: eight different contents mean that no claim was
  // overwritten.
  std::set<std::string> owners;
  for (int n = 1; n <= 8; ++n) owners.insert(read(dir + "/race-" + std::to_string(n) + ".replay"));
  EXPECT_EQ(owners.size(), 8u);
  EXPECT_FALSE(fs::exists(dir + "/race-9.replay"));
}

TEST_F(FilesTest, OutputThroughASymlinkKeepsTheLink) {
  std::string target = dir + "/real.json", link = dir + "/link.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A rename onto the link's own path would put a plain file in place of the link, so the write
  // has to reach the target.
  ASSERT_TRUE(write_output_file(link, std::string("new")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "new");
}

TEST_F(FilesTest, OutputIntoAFifoFeedsItsReader) {
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // The game's own reads refuse a FIFO; the test reads it as a consumer would.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  // Opening a FIFO waits for the other end, hence the thread. The reader finishes only at end of
  // file, after the writer has closed, so got may be looked at only after the join.
  bool ok = write_output_file(fifo, std::string("frame 7"));
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, "frame 7");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FilesTest, ScreenshotIntoASymlinkKeepsTheLink) {
  std::string target = dir + "/shot.png", link = dir + "/last.png";
  ASSERT_TRUE(write_file_atomic(target, "x"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Image img;
  img.width = 2;
  img.height = 2;
  img.rgba.assign(4, 0xFF0000FFu);
  ASSERT_TRUE(save_png(link, img));
  EXPECT_TRUE(fs::is_symlink(link));
  // A PNG signature has one byte, 0x89, before these three letters.
  EXPECT_EQ(read(target).substr(1, 3), "PNG");
}

TEST_F(FilesTest, OutputOverAPlainFileOrADirectory) {
  std::string p = dir + "/dump.json";
  ASSERT_TRUE(write_output_file(p, std::string("one")));
  ASSERT_TRUE(write_output_file(p, std::string("two")));
  EXPECT_EQ(read(p), "two");
  EXPECT_FALSE(write_output_file(dir, std::string("x")));  // a folder is never a file
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(FilesTest, WriteRemovesTemporariesOfDeadWriters) {
  std::string p = dir + "/gamestatus.ini";
  // A writer that died before its rename: a child process that is gone now.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an exited child remains a zombie and its pid still counts as existing.
  waitpid(child, nullptr, 0);
  // The suffix carries the writer's pid, which is what lets a later write tell a dead writer's
  // leftover from a live one's.
  std::string dead = p + ".tmp" + std::to_string(child);
  std::string live = p + ".tmp1";  // init never goes away
  std::string other = dir + "/name.ini.tmp" + std::to_string(child);
  for (const std::string& f : {dead, live, other})
    ASSERT_TRUE(write_file_atomic(f + "x", "") && fs::copy_file(f + "x", f));
  ASSERT_TRUE(write_file_atomic(p, "world = 2\n"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));   // its writer may still rename it
  EXPECT_TRUE(fs::exists(other));  // another file's business
  EXPECT_EQ(read(p), "world = 2\n");
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  std::string p = dir + "/name.ini";
  ASSERT_TRUE(write_file_atomic(p, "old"));
  // The callback writes a whole temporary and then reports failure, so the replacement must
  // neither rename it nor leave it behind.
  EXPECT_FALSE(replace_file_atomic(p, [](const std::string& tmp) { return write_file_atomic(tmp, "half") && false; }));
  EXPECT_EQ(read(p), "old");
  // Listing the folder catches a leftover under whatever name it was given.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "name.ini");
}

}  // namespace
}  // namespace hp
