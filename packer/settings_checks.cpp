#include "packer/settings_checks.h"

#include "packer/pack_error.h"
#include "payload/format/template_variables.h"

namespace {

std::string variable_list() {
    std::string list;
    for (const TemplateVariableInfo& info : template_variables)
        list += (list.empty() ? "" : ", ") + std::string(info.name);
    return list;
}

[[noreturn]] void refuse_template(const std::string& text, const std::string& fault) {
    throw PackError("the target directory template " + shown_path(text) + " " + fault);
}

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
            if (value > 65535)
                return false;
        }
        if (at == start)
            return false;
        parts[part] = static_cast<uint16_t>(value);
    }
    return at == text.size();
}

void check_target_template(const std::string& text, bool cache_mode) {
    if (text.empty())
        throw PackError("the target directory template is empty");
    bool last_component_is_fresh = false;
    bool last_component_names_the_build = false;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '}')
            refuse_template(text, "has a '}' outside a variable reference");
        if (c == '\\' || c == '/') {
            last_component_is_fresh = false;
            last_component_names_the_build = false;
        } else if (c == '{') {
            size_t end = text.find_first_of("{}", at + 1);
            if (end == std::string::npos || text[end] == '{')
                refuse_template(text, "has a '{' without its '}'");
            std::string name = text.substr(at + 1, end - at - 1);
            const TemplateVariableInfo* variable = find_template_variable(name.data(), name.size());
            if (variable == nullptr)
                refuse_template(text, "has the unknown variable {" + name +
                                          "}; the variables are " + variable_list());
            if (variable->per_run && cache_mode)
                refuse_template(text, "has the per-run variable {" + name +
                                          "}: in cache mode every run of a build must find the "
                                          "directory that the first one filled");
            if (variable->per_run)
                last_component_is_fresh = true;
            if (variable->variable == TemplateVariable::payload_id)
                last_component_names_the_build = true;
            at = end;
        }
    }
    if (cache_mode) {
        if (!last_component_names_the_build)
            refuse_template(text, "would let other builds share a directory, which the cache keeps "
                                  "and later runs start from: in cache mode its last component "
                                  "needs {PAYLOAD_ID}");
        return;
    }
    if (!last_component_is_fresh)
        refuse_template(text, "would give every run the same directory, which the launcher "
                              "deletes at the run's end: its last component needs {PID}, "
                              "{TIME}, {TIME_US} or {RANDOM}");
}

void check_launcher_settings(const LauncherSettings& settings) {
    check_target_template(settings.target_template, settings.cache_mode());
    check_version(settings.version, "version");
    check_version(settings.file_version, "file version");
    check_version(settings.product_version, "product version");
}
