// The command line of every program as a user meets it: the line a mistake
// gets before the usage text, the information flags, the refusal to write
// over the sheet, and brasko's line passed on through a shell.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_data.h"

namespace kivex {
namespace {

namespace fs = std::filesystem;

// Sixteen entries of two hex digits, 32 characters in all. The shell test compares runs with it
// against runs with brasko's line, so it has to stay the palette that brasko prints.
constexpr char anyPalette[] = "0002080A1012181A8082888A9092989A";

// An empty string in the list becomes a bare CR LF, which is how the blank lines around "where"
// are written below.
std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The usage text each program prints after a mistake, unchanged.
std::string usageText(const std::string& program) {
  // A name ending in "ad" gets the banner line first and loses those two letters before the text
  // is chosen: "kivexviewad" gives the banner and then the text of "kivexview".
  const std::string banner = program.ends_with("ad") ? crlf({"** Adjusted version **"}) : "";
  const std::string base = program.ends_with("ad") ? program.substr(0, program.size() - 2) : program;
  if (base == "dormel") return banner + crlf({"dormel.exe palout.png 32-char-pal-in-hex"});
  if (base == "kivexdraw")
    return banner + crlf({"kivexdraw [--columns N] [--cells WxH] [--transparent INDEX] in.h out.png palette",
                          "", "where", "in.h is the sprite listing, as kivex writes it.",
                          "out.png is the PNG sheet to write.",
                          "palette is a 32 chars string with the 16 palette definitions, in hex."});
  // Whatever base is left here and is not kivexview gets kivex's text, so a caller must not ask
  // for brasko or kivexpal; the flag test leaves them out for that reason.
  const bool view = base == "kivexview";
  return banner + crlf({view ? "kivexview in.png preview.png palette" : "kivex in.png out.h palette", "",
                        "where", "in.png is the file with the 8x8 pixel sprites.",
                        view ? "preview.png is the picture of the sprites as kivex converts them."
                             : "out.h is the output file.",
                        "palette is a 32 chars string with the 16 palette definitions, in hex."});
}

// directory_iterator gives the entries in no particular order, so the names are sorted to let two
// lists be compared with ==.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path exampleSheet() { return test::sourceDir() / "examples" / "sprites.png"; }

// Standard error must hold exactly the one line, while the usage text goes to standard output.
// Characters are counted from 1: four digits and then a space put the space at character 5 and
// make 33 in all. dormel takes two arguments, so its palette comes second, where the kivex and
// kivexview rows say third.
TEST(CommandLineProgramsTest, EachUsageMistakeIsNamedBeforeTheUsageText) {
  const std::string p = anyPalette;
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string line;  // after "PROGRAM: "
  };
  // clang-format off
  const Case cases[] = {
    {"kivex",       {},                                "no arguments given"},
    {"kivexad",     {"s.png"},                         "missing arguments: out.h and palette after 's.png'"},
    {"kivex",       {p, "s.png", "s.h"},               "'" + p + "' looks like the palette, but it is the first argument, where in.png belongs: the palette comes third"},
    {"kivex",       {"s.png", "s.h", "#" + p},         "the palette has 33 characters and starts with '#'; it needs 32 hex digits and nothing else"},
    {"kivexad",     {"s.png", "s.h", "0x" + p},        "the palette has 34 characters and starts with '0x'; it needs 32 hex digits and nothing else"},
    {"kivex",       {"s.png", "s.h", p.substr(0, 16), p.substr(16)},
                                                       "the palette has 16 characters, and the argument after it completes it: write the palette without spaces, or in quotes"},
    {"kivexview",   {"s.png", "p.png"},                "missing argument: palette after 'p.png'"},
    {"kivexviewad", {"s.png", p, "p.png"},             "'" + p + "' looks like the palette, but it is the second argument, where preview.png belongs: the palette comes third"},
    {"kivexview",   {"s.png", "p.png", p + "0\r\n"},   "the palette has 33 characters before its line end; it needs 32 hex digits"},
    {"dormel",      {},                                "no arguments given"},
    {"dormel",      {p, "out.png"},                    "'" + p + "' looks like the palette, but it is the first argument, where palout.png belongs: the palette comes second"},
    {"dormelad",    {"out.png", p.substr(0, 31)},      "the palette has 31 characters; it needs 32 hex digits"},
    {"dormel",      {"out.png", p.substr(0, 4) + " " + p.substr(4)},
                                                       "the palette has 33 characters, with a space at character 5; it needs 32 hex digits and nothing else"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.line);
    // A folder for each row: a relative name such as s.h would land in it, so finding it empty
    // afterwards shows that nothing was written. With a shared folder, one row's file would fail
    // the rows after it.
    test::TempDir dir;
    const test::ProgramRun run = test::runProgram(c.program, c.arguments, dir.path());
    // Status 2 is for a mistake in the arguments; an output that is refused ends with 1 in the
    // test further down.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string(c.program) + ": " + c.line + "\n");
    EXPECT_EQ(run.out, usageText(c.program));
    EXPECT_TRUE(namesIn(dir.path()).empty()) << "a usage mistake wrote a file";
  }
}

TEST(CommandLineProgramsTest, TheInformationFlagsAnswerAndNothingElseRuns) {
  const std::vector<std::string> programs = {"kivex",    "kivexad",    "kivexview", "kivexviewad",
                                             "dormel",   "dormelad",   "brasko",    "braskoad",
                                             "kivexpal", "kivexpalad", "kivexdraw", "kivexdrawad"};
  for (const std::string& program : programs) {
    const std::string base = program.ends_with("ad") ? program.substr(0, program.size() - 2) : program;
    // A std::string and not a const char*, so that the == below compares the text and not two
    // addresses.
    for (const std::string flag : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(program + " " + flag);
      test::TempDir dir;
      // The arguments after the flag would make a run that writes files.
      const test::ProgramRun run = test::runProgram(program, {flag, "out.png", anyPalette}, dir.path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(namesIn(dir.path()).empty()) << "the flag wrote a file";
      if (flag == "--version") {
        // The name is given in full, "ad" included, and the line ends with a bare LF where the
        // help text has CR LF. The checks after this one are for help only, hence the continue.
        EXPECT_EQ(run.out, program + " " + KIVEX_VERSION + "\n");
        continue;
      }
      // usageText() has no text for these two and would return kivex's, so only the last line of
      // their help is checked.
      if (base != "brasko" && base != "kivexpal") {
        EXPECT_TRUE(run.out.starts_with(usageText(program))) << run.out;
      }
      // Both builds name the same manual page: for "kivexviewad" the line ends in "man kivexview".
      EXPECT_TRUE(run.out.ends_with("The manual page tells the rest: man " + base + "\r\n")) << run.out;
    }
  }
  // Only the first argument is a flag, and a file of such a name is reached by its path.
  test::TempDir dir;
  // The word begins with a dot and not a dash, so dormel takes it as its output file. The folder
  // then holds "--help", as namesIn() drops the directory part.
  const test::ProgramRun named = test::runProgram("dormel", {"./--help", anyPalette}, dir.path());
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"--help"});
}

TEST(CommandLineProgramsTest, AnOutputThatIsTheSheetIsRefused) {
  struct Case {
    const char* name;
    const char* output;
    // Makes the second way to reach the sheet. A plain function pointer is enough, since the
    // lambdas capture nothing and are handed the folder.
    void (*setUp)(const fs::path& dir);
  };
  // The path through sub resolves only once that folder exists. The symlink's relative target is
  // looked up from the folder of the link. A hard link has nothing to follow, so comparing
  // resolved paths would not find it; the file itself has to be compared.
  const Case cases[] = {
      {"the same path", "sheet.png", [](const fs::path&) {}},
      {"the same file by another path", "./sub/../sheet.png",
       [](const fs::path& dir) { fs::create_directory(dir / "sub"); }},
      {"a symlink to the sheet", "out.h",
       [](const fs::path& dir) { fs::create_symlink("sheet.png", dir / "out.h"); }},
      {"a hard link to the sheet", "out.h",
       [](const fs::path& dir) { fs::create_hard_link(dir / "sheet.png", dir / "out.h"); }},
  };
  for (const std::string program : {"kivex", "kivexad", "kivexview", "kivexviewad"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program + ": " + c.name);
      test::TempDir dir;
      fs::copy_file(exampleSheet(), dir.path() / "sheet.png");
      // After the copy, because a hard link needs an existing file, and before the names are
      // listed, so that the link or the folder sub counts as already there.
      c.setUp(dir.path());
      const std::vector<std::string> before = namesIn(dir.path());
      const test::ProgramRun run = test::runProgram(program, {"sheet.png", c.output, anyPalette}, dir.path());
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      // Both names are quoted as they were typed: "./sub/../sheet.png" comes back unresolved.
      EXPECT_EQ(run.err, program + ": cannot write '" + c.output + "': it is the sprite sheet 'sheet.png'\n");
      // The bytes show that the sheet was not written over; the list of names shows that no other
      // file was left beside it.
      EXPECT_EQ(test::readFileBytes(dir.path() / "sheet.png"), test::readFileBytes(exampleSheet()));
      EXPECT_EQ(namesIn(dir.path()), before);
    }
  }
  // The sheet named through a link to where the output goes.
  test::TempDir dir;
  // Here the output is the real file and the sheet argument is the link, so resolving the output
  // alone would not reveal that they are the same.
  fs::copy_file(exampleSheet(), dir.path() / "out.h");
  fs::create_symlink("out.h", dir.path() / "sheet.png");
  const test::ProgramRun run = test::runProgram("kivex", {"sheet.png", "out.h", anyPalette}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kivex: cannot write 'out.h': it is the sprite sheet 'sheet.png'\n");
  EXPECT_EQ(test::readFileBytes(dir.path() / "out.h"), test::readFileBytes(exampleSheet()));
}

// A shell keeps the CR of brasko's CR LF line in "$(brasko)"; every program
// that reads a palette takes it, in both builds.
TEST(CommandLineProgramsTest, BraskosLineWorksThroughAShell) {
  test::TempDir dir;
  fs::copy_file(exampleSheet(), dir.path() / "sheet.png");
  // brasko first runs by itself because set -e does not see a failure inside "$(brasko)" when it
  // is an argument of another command. Each build then makes the same files twice, from brasko's
  // line and from the palette typed out, for the comparison below.
  const std::string script = "PATH='" + test::programDir().string() + "':$PATH\n" +
                             "set -e\n"
                             "brasko >/dev/null\n"
                             "for build in '' ad; do\n"
                             "  kivex$build sheet.png sheet$build.h \"$(brasko)\" >/dev/null\n"
                             "  kivexview$build sheet.png preview$build.png \"$(brasko)\" >/dev/null\n"
                             "  dormel$build swatch$build.png \"$(brasko)\"\n"
                             "  kivex$build sheet.png by-hand$build.h " +
                             anyPalette +
                             " >/dev/null\n"
                             "  dormel$build by-hand$build.png " +
                             anyPalette +
                             "\n"
                             "done\n";
  test::RunOptions options;
  // runProgram is to start sh from /bin; the script's own PATH line is what lets it find the
  // programs under test by name.
  options.programDir = "/bin";
  const test::ProgramRun run = test::runProgram("sh", {"-c", script}, dir.path(), options);
  // An ASSERT, since after a failed script the files read below may not exist.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string build : {"", "ad"}) {
    SCOPED_TRACE("build '" + build + "'");
    // Equal bytes mean that the CR at the end of brasko's line changed nothing in how the palette
    // was read.
    EXPECT_EQ(test::readFileBytes(dir.path() / ("sheet" + build + ".h")),
              test::readFileBytes(dir.path() / ("by-hand" + build + ".h")));
    EXPECT_EQ(test::readFileBytes(dir.path() / ("swatch" + build + ".png")),
              test::readFileBytes(dir.path() / ("by-hand" + build + ".png")));
    // The script makes no preview from the typed palette, so there is nothing to compare this one
    // with and its existence has to do.
    EXPECT_TRUE(fs::exists(dir.path() / ("preview" + build + ".png")));
  }
}

}  // namespace
}  // namespace kivex
