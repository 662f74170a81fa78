// A script runtime packed with its script (script_host.cpp): the fixed
// arguments name the script in the target directory and come before the
// user's own, expanded and quoted as given; the environment settings set and
// prepend, with the variable absent and present; per-run and cache mode
// alike. The same environment settings on a module launcher.
#include "tests/e2e/probe_dump.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

struct ScriptMode {
    const char* name;
    const wchar_t* exe;
    // Where the target directory lies below the temporary folder.
    const char* target_start;
};

void PrintTo(const ScriptMode& mode, std::ostream* os) {
    *os << mode.name;
}

const ScriptMode script_modes[] = {
    {"per_run", L"script_app_per_run.exe", "\\onefile_"},
    {"cache", L"script_app_cache.exe", "\\cache\\ScriptApp\\"},
};

// The arguments that every run of the script app gets first, after the
// script's path: what the packer was given, expanded.
std::vector<std::string> fixed_arguments_after_script() {
    return {"--launcher-dir=" + narrow(test_executable_directory()),
            "ScriptApp",
            "{literal} and }",
            "",
            "two words",
            "say \"hi\" C:\\dir\\ end"};
}

class ScriptAppTest : public testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(remove_tree(temp_)); }
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments,
                      std::vector<std::wstring> environment = {}) {
        ProcessOptions options;
        options.environment = std::move(environment);
        options.environment.push_back(L"TMP=" + temp_);
        options.environment.push_back(L"TEMP=" + temp_);
        return run_process(fixture(exe), L"\"" + fixture(exe) + L"\" " + arguments, options);
    }
    std::wstring temp_ = make_scratch_directory(L"e2e_script_temp");
};

class ScriptArguments : public ScriptAppTest,
                        public testing::WithParamInterface<std::tuple<ScriptMode, const wchar_t*>> {
};

TEST_P(ScriptArguments, FixedArgumentsComeFirstThenTheUsers) {
    const ScriptMode& mode = std::get<0>(GetParam());
    std::wstring user_line = std::get<1>(GetParam());
    ProcessResult result = run(mode.exe, user_line);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::map<std::string, std::string> dump = parse_dump(result.out);

    // The script was found where {TARGET_DIR} put it.
    EXPECT_EQ(dump["script"], "main script");
    std::string script = dump["argv[1]"];
    std::string target_start = narrow(temp_) + mode.target_start;
    ASSERT_EQ(script.rfind(target_start, 0), 0u) << script;
    const std::string script_in_target = "\\app\\main.script";
    ASSERT_GT(script.size(), script_in_target.size());
    ASSERT_EQ(script.substr(script.size() - script_in_target.size()), script_in_target);
    std::string target = script.substr(0, script.size() - script_in_target.size());

    std::vector<std::string> expected = fixed_arguments_after_script();
    for (const std::string& argument : dumped_arguments_after_zero(L"x " + user_line))
        expected.push_back(argument);
    ASSERT_EQ(dump["argc"], std::to_string(expected.size() + 2)) << result.out;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(dump["argv[" + std::to_string(i + 2) + "]"], expected[i]) << i;

    EXPECT_EQ(dump["env[SCRIPT_HOME]"], target);
    EXPECT_EQ(dump["env[MORVEL_ONEFILE_DIRECTORY]"], narrow(test_executable_directory()));
    if (std::string(mode.name) == "per_run") {
        EXPECT_TRUE(list_directory(temp_).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScriptArguments,
    testing::Combine(testing::ValuesIn(script_modes),
                     testing::Values(L"", L"a \"\" b", L"\"\" \"\"", L"\"say \\\"hi\\\"\"",
                                     L"\"C:\\My Files\\\\\" x", L"--flag=\"two words\"",
                                     L"caf\u00e9 \"\U0001F600 x\"")),
    [](const testing::TestParamInfo<ScriptArguments::ParamType>& param_info) {
        return std::string(std::get<0>(param_info.param).name) + "_" +
               std::to_string(param_info.index);
    });

// --env sets; --env-prepend creates a variable that is absent and puts its
// value in front of one that is present (PATH's entries after the target's
// bin folder as they were).
struct EnvironmentCase {
    const char* name;
    std::vector<std::wstring> environment;
    const char* script_list;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptEnvironment
    : public ScriptAppTest,
      public testing::WithParamInterface<std::tuple<ScriptMode, EnvironmentCase>> {};

TEST_P(ScriptEnvironment, SetAndPrepend) {
    const ScriptMode& mode = std::get<0>(GetParam());
    const EnvironmentCase& environment = std::get<1>(GetParam());
    std::vector<std::wstring> changes = environment.environment;
    changes.push_back(L"SCRIPT_HOME=replaced by the launcher");
    ProcessResult result = run(mode.exe, L"", changes);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::map<std::string, std::string> dump = parse_dump(result.out);
    std::string script = dump["argv[1]"];
    std::string target = script.substr(0, script.rfind("\\app\\"));
    EXPECT_EQ(dump["env[SCRIPT_HOME]"], target);
    EXPECT_EQ(dump["env[SCRIPT_LIST]"], environment.script_list);
    std::string path = dump["env[PATH]"];
    std::string front = target + "\\bin;";
    ASSERT_EQ(path.rfind(front, 0), 0u) << path;
    EXPECT_EQ(path.substr(front.size()), narrow(environment_text(L"PATH")));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScriptEnvironment,
    testing::Combine(
        testing::ValuesIn(script_modes),
        testing::Values(EnvironmentCase{"absent", {L"SCRIPT_LIST="}, "front"},
                        EnvironmentCase{"present", {L"SCRIPT_LIST=back;more"}, "front;back;more"})),
    [](const testing::TestParamInfo<ScriptEnvironment::ParamType>& param_info) {
        return std::string(std::get<0>(param_info.param).name) + "_" +
               std::get<1>(param_info.param).name;
    });

// A module launcher gets the environment settings too, before run_code.
TEST_F(ScriptAppTest, AModuleGetsTheEnvironmentSettings) {
    ProcessResult absent = run(L"env_probe.exe", L"env PROBE_HOME PROBE_LIST", {L"PROBE_LIST="});
    ASSERT_EQ(absent.exit_code, 0u) << absent.err;
    std::map<std::string, std::string> dump = parse_dump(absent.out);
    std::string home = dump["PROBE_HOME"];
    EXPECT_EQ(home.rfind(narrow(temp_) + "\\onefile_", 0), 0u) << home;
    EXPECT_EQ(dump["PROBE_LIST"], "EnvProbe");

    ProcessResult present = run(L"env_probe.exe", L"env PROBE_LIST", {L"PROBE_LIST=x"});
    ASSERT_EQ(present.exit_code, 0u) << present.err;
    EXPECT_EQ(parse_dump(present.out)["PROBE_LIST"], "EnvProbe;x");
    EXPECT_TRUE(list_directory(temp_).empty());
}

} // namespace
