// The type rules of bound operations stop bad signatures at compile time:
// each snippet of testdata/nocompile/ is compiled with the flags this build
// gives the services tests, and must fail with the message its first line
// names ("// expect: <message>"; "compiles" for the harness's control).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/process.h"
#include "base/strings.h"

namespace velk {
namespace {

struct compileCommand {
  std::string directory;
  std::string command;
  std::string file;
};

}  // namespace
}  // namespace velk

template <>
struct base::json::Describe<velk::compileCommand> {
  static constexpr auto fields = std::tuple{base::json::F("directory", &velk::compileCommand::directory),
                                            base::json::F("command", &velk::compileCommand::command),
                                            base::json::F("file", &velk::compileCommand::file)};
};

namespace velk {
namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The compiler and flags of services_test.cpp, without its output and input.
struct compiler {
  std::string dir;
  std::vector<std::string> argv;
};

base::Result<compiler> servicesCompiler(const std::string& build) {
  std::vector<compileCommand> cmds;
  BASE_RETURN_IF_ERROR(base::json::Unmarshal(readAll(std::filesystem::path(build) / "compile_commands.json"), cmds));
  for (const compileCommand& c : cmds) {
    if (!c.file.ends_with("velk/services_test.cpp")) continue;
    compiler out{c.directory, {}};
    std::vector<std::string_view> words = base::Fields(c.command);
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "-o" || words[i] == "-c" || words[i] == "-MF" || words[i] == "-MT") {
        ++i;
      } else if (words[i] != "-MD") {
        out.argv.emplace_back(words[i]);
      }
    }
    return out;
  }
  return std::unexpected(base::Error::New("no compile command for velk/services_test.cpp"));
}

TEST(ServicesNoCompile, Snippets) {
  const char* build = std::getenv("VELK_TEST_BINARY_DIR");
  if (!build) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  base::Result<compiler> cc = servicesCompiler(build);
  if (!cc) GTEST_SKIP() << "the build writes no compile commands: " << cc.error().Text();

  std::vector<std::filesystem::path> snippets;
  for (const auto& e : std::filesystem::directory_iterator("testdata/nocompile")) {
    if (e.path().extension() == ".cpp") snippets.push_back(std::filesystem::absolute(e.path()));
  }
  std::sort(snippets.begin(), snippets.end());
  ASSERT_FALSE(snippets.empty());
  // Each compile takes seconds and they are independent: all at once, then
  // the verdicts in the snippets' order.
  std::vector<std::future<base::RunOutput>> runs;
  for (const std::filesystem::path& snippet : snippets) {
    std::vector<std::string> argv = cc->argv;
    argv.push_back("-fsyntax-only");
    argv.push_back(snippet.string());
    runs.push_back(std::async(std::launch::async, [argv = std::move(argv), dir = cc->dir] {
      return base::Run({}, argv, {.dir = dir});
    }));
  }
  for (size_t i = 0; i < snippets.size(); ++i) {
    const std::filesystem::path& snippet = snippets[i];
    SCOPED_TRACE(snippet.filename().string());
    base::RunOutput out = runs[i].get();
    std::string text = readAll(snippet);
    ASSERT_TRUE(text.starts_with("// expect: "));
    std::string expect = text.substr(11, text.find('\n') - 11);
    std::string said = out.stdout_data + out.stderr_data;
    if (expect == "compiles") {
      EXPECT_FALSE(out.err) << said;
    } else {
      EXPECT_TRUE(out.err) << "compiled, but must fail with: " << expect;
      EXPECT_NE(said.find(expect), std::string::npos) << said.substr(0, 4000);
    }
  }
}

}  // namespace
}  // namespace velk
