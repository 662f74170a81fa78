#include "packer/settings_checks.h"

#include "format/template_variables.h"
#include "packer/pack_error.h"

namespace {

// The variables that a target directory template, or a setting value, may name.
std::string variable_list(bool setting_value) {
    // Each variable carries one flag per place of use, so a message lists just the names that
    // would be accepted there.
    std::string list;
    for (const TemplateVariableInfo& info : template_variables)
        if (setting_value ? info.in_setting_value : info.in_target_template)
            list += (list.empty() ? "" : ", ") + std::string(info.name);
    return list;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The names of the variables that the launcher hands over itself; a setting
// must not replace them.
bool is_hand_over_name(const std::string& name) {
    std::string name_upper = ascii_upper(name);
    return name_upper.rfind("MORVEL_ONEFILE_", 0) == 0 || name_upper == "MORVEL_ORIGINAL_ARGV0";
}

// The extraction base: the user's or the administrator's setting, read by
// every launcher that the application starts; no build sets it.
bool is_extract_base_name(const std::string& name) {
    return ascii_upper(name) == "MORVEL_ONEFILE_EXTRACT_BASE";
}

// Never returns: the callers use the looked-up variable right after refusing a null one.
[[noreturn]] void refuse_template(const std::string& text, const std::string& fault) {
    throw PackError("the target directory template " + shown_path(text) + " " + fault);
}

// Only the verdict counts here; the parsed numbers are dropped.
void check_version(const std::string& text, const char* what) {
    std::array<uint16_t, 4> parts;
    if (!parse_dotted_version(text, parts))
        throw PackError(std::string("the ") + what + " " + shown_path(text) +
                        " is not four numbers from 0 to 65535 joined by dots");
}

} // namespace

bool parse_dotted_version(const std::string& text, std::array<uint16_t, 4>& parts) {
    size_t at = 0;
    for (size_t part = 0; part < parts.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        size_t start = at;
        uint32_t value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            // Tested after each digit, so the value never passes 65535 * 10 + 9 = 655359 and
            // cannot wrap around, however long the text is.
            if (value > 65535)
                return false;
        }
        // No digit was read, as between the dots of "1..2.3" or in an empty text.
        if (at == start)
            return false;
        parts[part] = static_cast<uint16_t>(value);
    }
    // Text left over after the fourth number, as in "1.2.3.4.5", is refused.
    return at == text.size();
}

// Scans the template once, keeping two facts about the path component being read. What counts at
// the end is the last component: it must differ from run to run, or in cache mode name the build.
void check_target_template(const std::string& text, bool cache_mode) {
    if (text.empty())
        throw PackError("the target directory template is empty");
    bool last_component_is_fresh = false;
    bool last_component_names_the_build = false;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '}')
            refuse_template(text, "has a '}' outside a variable reference");
        // A separator starts a new component and clears both facts. So "app\{PID}" passes outside
        // cache mode, while "{PID}\app" and "app\{PID}\" are refused.
        if (c == '\\' || c == '/') {
            last_component_is_fresh = false;
            last_component_names_the_build = false;
        } else if (c == '{') {
            // Stops at whichever brace comes first, so an opening brace inside a reference, as in
            // "{A{B}", is reported as unclosed.
            size_t end = text.find_first_of("{}", at + 1);
            if (end == std::string::npos || text[end] == '{')
                refuse_template(text, "has a '{' without its '}'");
            std::string name = text.substr(at + 1, end - at - 1);
            const TemplateVariableInfo* variable = find_template_variable(name.data(), name.size());
            if (variable == nullptr)
                refuse_template(text, "has the unknown variable {" + name +
                                          "}; the variables are " + variable_list(false));
            if (!variable->in_target_template)
                refuse_template(text, "has the variable {" + name +
                                          "}, which only the program's arguments and "
                                          "environment may name");
            // Refused in any component, not just the last, because a changing parent directory
            // would also hide the filled one from later runs.
            if (variable->per_run && cache_mode)
                refuse_template(text, "has the per-run variable {" + name +
                                          "}: in cache mode every run of a build must find the "
                                          "directory that the first one filled");
            if (variable->per_run)
                last_component_is_fresh = true;
            if (variable->variable == TemplateVariable::payload_id)
                last_component_names_the_build = true;
            // Moves to the closing brace, which the loop then steps over; a '}' met by the test
            // above is therefore always a stray one.
            at = end;
        }
    }
    if (cache_mode) {
        if (!last_component_names_the_build)
            refuse_template(text, "would let other builds share a directory, which the cache keeps "
                                  "and later runs start from: in cache mode its last component "
                                  "needs {PAYLOAD_ID}");
        // The rule below is for directories deleted after the run, so it does not apply to a
        // cache.
        return;
    }
    if (!last_component_is_fresh)
        refuse_template(text, "would give every run the same directory, which the launcher "
                              "deletes at the run's end: its last component needs {PID}, "
                              "{TIME}, {TIME_US} or {RANDOM}");
}

void check_setting_value(const std::string& text, const std::string& what) {
    // Always throws, so the code after a call runs only when the test before it found no fault.
    auto refuse = [&](const std::string& fault) {
        throw PackError(what + " " + shown_path(text) + " " + fault);
    };
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        // Pairs are taken before references, from left to right. In "{{{NAME}}}" the first two
        // braces are a pair, {NAME} is a reference whose closing brace is consumed with it, and
        // the last two are a pair again.
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            ++at;
        } else if (c == '}') {
            refuse("has a '}' outside a variable reference; write }} for a '}'");
        } else if (c == '{') {
            size_t end = text.find_first_of("{}", at + 1);
            if (end == std::string::npos || text[end] == '{')
                refuse("has a '{' without its '}'; write {{ for a '{'");
            std::string name = text.substr(at + 1, end - at - 1);
            const TemplateVariableInfo* variable = find_template_variable(name.data(), name.size());
            if (variable == nullptr)
                refuse("has the unknown variable {" + name + "}; the variables are " +
                       variable_list(true));
            if (!variable->in_setting_value)
                refuse("has the variable {" + name +
                       "}, which only a target directory template may name");
            at = end;
        }
    }
}

void check_environment_name(const std::string& name) {
    if (name.empty())
        throw PackError("an environment variable needs a name (NAME=VALUE)");
    if (is_extract_base_name(name))
        throw PackError("the environment variable " + shown_path(name) +
                        " is the user's or the administrator's setting of where launchers "
                        "extract, which a build does not set");
    if (is_hand_over_name(name))
        throw PackError("the environment variable " + shown_path(name) +
                        " is one that the launcher sets itself");
}

// Must run before the version resource is built, which asserts that the versions parse. The cache
// mode is passed along because it decides which variables the template needs and which it may not
// have.
void check_launcher_settings(const LauncherSettings& settings) {
    check_target_template(settings.target_template, settings.cache_mode());
    for (const std::string& argument : settings.program_arguments)
        check_setting_value(argument, "the program argument");
    for (const EnvironmentChange& change : settings.program_environment) {
        // The name is checked first, since the message about a bad value quotes it.
        check_environment_name(change.name);
        check_setting_value(change.value, "the value of " + change.name);
    }
    check_version(settings.version, "version");
    check_version(settings.file_version, "file version");
    check_version(settings.product_version, "product version");
}
