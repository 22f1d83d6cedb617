// The udev rule that lets the logged-in user open the USB camera: printed by
// klycam udev-rule, installed by klycam setup.
#pragma once

#include <string>
#include <vector>

namespace klycam {

inline constexpr char kUdevRuleFile[] = "/etc/udev/rules.d/70-kly4qzt.rules";

// The rule file's text for these camera ids, each "vvvv:pppp" as FormatUsbId writes it.
std::string UdevRuleText(const std::vector<std::string>& ids);

}  // namespace klycam
