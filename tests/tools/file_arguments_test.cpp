// The file arguments as users type them: a lone "-" for standard input and
// output through pipes, and kivex's refusal to put a listing where a PNG is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_data.h"

namespace kivex {
namespace {

namespace fs = std::filesystem;

constexpr char palette[] = "0002080A1012181A8082888A9092989A";

fs::path exampleSheet() { return test::sourceDir() / "examples" / "sprites.png"; }

// Runs a script with the programs under test first on the PATH, so it can call them by name; the
// old PATH stays behind them for cat. sh itself is started from /bin. The status is the script's
// own.
test::ProgramRun runShell(const std::string& script, const fs::path& dir) {
  test::RunOptions options;
  options.programDir = "/bin";
  return test::runProgram("sh", {"-c", "PATH='" + test::programDir().string() + "':$PATH\n" + script}, dir,
                          options);
}

// Each tool run once with files and once with "-" between pipes: the bytes
// that come out of the pipe are the file's, and the console lines that
// would have shared standard output with them are on standard error.
TEST(StandardStreams, ADashReadsAndWritesThroughPipesWhatAFileHolds) {
  for (const std::string build : {"", "ad"}) {
    SCOPED_TRACE("build '" + build + "'");
    test::TempDir dir;
    fs::copy_file(exampleSheet(), dir.path() / "sheet.png");
    const std::string p = palette;
    // A pipeline has the status of its last command, so where a tool writes into cat, set -e does
    // not notice the tool failing. The byte comparisons below have to catch that. Where the tool
    // comes last, as with stdin.h, its own status counts.
    const std::string script =
        "set -e\n"
        "kivex" +
        build + " sheet.png file.h " + p +
        " > file.out\n"
        "cat sheet.png | kivex" +
        build + " --label hero - - " + p +
        " 2> piped.err | cat > piped.h\n"
        "kivex" +
        build + " --label hero sheet.png labelled.h " + p +
        " > /dev/null\n"
        "cat sheet.png | kivex" +
        build + " - stdin.h " + p +
        " > stdin.out\n"
        "kivexview" +
        build + " --cells 16x16 sheet.png file.png " + p +
        " > view.out\n"
        "cat sheet.png | kivexview" +
        build + " --cells 16x16 - - " + p +
        " 2> view.err | cat > piped.png\n"
        "dormel" +
        build + " swatch.png " + p +
        "\n"
        "dormel" +
        build + " - " + p +
        " | cat > piped-swatch.png\n"
        "kivexpal" +
        build +
        " sheet.png > pal.out 2> pal.err\n"
        "cat sheet.png | kivexpal" +
        build + " - > piped-pal.out 2> piped-pal.err\n";
    const test::ProgramRun run = runShell(script, dir.path());
    // Stops here on failure, because the comparisons read files that a script cut short would not
    // have made.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = [&](const char* name) { return test::readFileBytes(dir.path() / name); };
    // Compared with labelled.h and not file.h, because the piped run was given --label hero and
    // the label appears in the listing.
    EXPECT_EQ(bytes("piped.h"), bytes("labelled.h"));
    // Equality alone would also hold if both runs ignored --label, so the label itself is looked
    // for.
    EXPECT_NE(bytes("piped.h").find("._hero_31\r\n"), std::string::npos);
    EXPECT_EQ(bytes("piped.err"), bytes("file.out")) << "Converting and DONE!, as on standard output";
    EXPECT_EQ(bytes("stdin.h"), bytes("file.h"));
    // Only the input is a dash here, so standard output is free and the console lines stay on it.
    EXPECT_EQ(bytes("stdin.out"), bytes("file.out"));
    EXPECT_EQ(bytes("piped.png"), bytes("file.png"));
    EXPECT_EQ(bytes("view.err"), bytes("view.out"));
    EXPECT_EQ(bytes("piped-swatch.png"), bytes("swatch.png"));
    EXPECT_EQ(bytes("piped-pal.out"), bytes("pal.out"));
    // kivexpal writes no file, so its two streams are compared separately: reading from a pipe
    // must not change the text or move it from one stream to the other.
    EXPECT_EQ(bytes("piped-pal.err"), bytes("pal.err"));
  }
}

// A failure names the stream, not a file called "-".
TEST(StandardStreams, AFailureNamesTheStream) {
  test::TempDir dir;
  const std::string p = palette;
  // /dev/null ends at once, so the program sees an empty sheet.
  const test::ProgramRun run = runShell("kivex - out.h " + p + " < /dev/null", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kivex: cannot read sprite sheet from standard input: the file is empty\n");
  // The output must not be created before the sheet has been read.
  EXPECT_FALSE(fs::exists(dir.path() / "out.h"));
  const test::ProgramRun twice = runShell("kivexpal - - < /dev/null", dir.path());
  EXPECT_EQ(twice.status, 2);
  // Only the first line is compared, which leaves open what follows it on standard error.
  EXPECT_EQ(twice.err.substr(0, twice.err.find('\n')),
            "kivexpal: standard input ('-') can be read as one sprite sheet only");
}

// Where the listing would go: a PNG image is kept whatever name reaches it;
// any other file is replaced as ever; the tools that write PNGs replace
// them as ever.
TEST(PngArtwork, IsNeverReplacedByAListing) {
  const std::string sheet = test::readFileBytes(exampleSheet());
  // A PNG signature is 8 bytes long, so 200 bytes are ample for the check, though the file is no
  // complete image.
  const std::string png = sheet.substr(0, 200);  // only its start is looked at
  struct Case {
    const char* name;
    std::string program;
    std::string output;
    // Puts the target in place. It is handed the bytes of the PNG because a lambda that captures
    // cannot become a plain function pointer.
    void (*setUp)(const fs::path& dir, const std::string& png);
    bool refused;
  };
  const Case cases[] = {
      {"a PNG", "kivex", "target.png",
       [](const fs::path& d, const std::string& b) { test::writeFileBytes(d / "target.png", b); }, true},
      {"a PNG under a name ending .h", "kivexad", "target.h",
       [](const fs::path& d, const std::string& b) { test::writeFileBytes(d / "target.h", b); }, true},
      {"a symbolic link to a PNG", "kivex", "link.h",
       [](const fs::path& d, const std::string& b) {
         test::writeFileBytes(d / "target.png", b);
         fs::create_symlink("target.png", d / "link.h");
       },
       true},
      {"a link to a link to a PNG in another folder", "kivex", "link.h",
       [](const fs::path& d, const std::string& b) {
         fs::create_directory(d / "art");
         test::writeFileBytes(d / "art" / "target.png", b);
         fs::create_symlink("art/target.png", d / "near.png");
         // Two steps from link.h: near.png, then art/target.png. Looking at the first target alone
         // would find another link and not the image.
         fs::create_symlink("near.png", d / "link.h");
       },
       true},
      {"a hard link to a PNG", "kivex", "link.h",
       [](const fs::path& d, const std::string& b) {
         test::writeFileBytes(d / "target.png", b);
         // A hard link has no target to follow and its name ends in .h, so only the content shows
         // that it is a PNG.
         fs::create_hard_link(d / "target.png", d / "link.h");
       },
       true},
      {"a text file named .png", "kivex", "target.png",
       [](const fs::path& d, const std::string&) {
         // The opposite case: the name says PNG but the content does not, and the file is
         // replaced.
         test::writeFileBytes(d / "target.png", "#asm\r\n \r\n#endasm\r\n");
       },
       false},
      {"seven bytes of the signature", "kivex", "target.png",
       [](const fs::path& d, const std::string& b) {
         // One byte short of the full signature, so it does not count as a PNG.
         test::writeFileBytes(d / "target.png", b.substr(0, 7));
       },
       false},
      {"an empty file", "kivex", "target.png",
       [](const fs::path& d, const std::string&) { test::writeFileBytes(d / "target.png", ""); }, false},
      {"kivexview over a PNG", "kivexview", "target.png",
       [](const fs::path& d, const std::string& b) { test::writeFileBytes(d / "target.png", b); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::copy_file(exampleSheet(), dir.path() / "sheet.png");
    c.setUp(dir.path(), png);
    // Reading through the output's name follows links, so for link.h these are the bytes of the
    // PNG behind it.
    const std::string before = test::readFileBytes(dir.path() / c.output);
    const test::ProgramRun run = test::runProgram(c.program, {"sheet.png", c.output, palette}, dir.path());
    const std::string after = test::readFileBytes(dir.path() / c.output);
    if (c.refused) {
      EXPECT_EQ(run.status, 1);
      // The refusal comes before the console lines of a conversion, so standard output stays
      // empty.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.program + ": cannot write '" + c.output +
                             "': it holds a PNG image, which the listing would replace\n");
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      // Status 0 alone would not show that anything was written; the changed bytes do.
      EXPECT_NE(after, before);
    }
  }
}

}  // namespace
}  // namespace kivex
