// What is installed in the providers' folder: which builds, of which release.
#pragma once

#include <string>

#include "diagnosis.h"
#include "system.h"

namespace quendra::check {

// The provider's version from its file properties, against the check's own.
Step judgeVersion(const std::string& file, const FileVersion& version, const std::string& checkVersion,
                  Platform platform);

// Both builds in one folder register the same provider name with the host.
Step judgeBothBuilds(const std::string& newer, const std::string& older, Platform platform);

}  // namespace quendra::check
