// SPDX-License-Identifier: GPL-3.0-or-later
// What the Client program prints for --help, and the toolkit's own Korean
// texts (standard buttons such as OK and Cancel).
#pragma once

#include <string>

// Korean and English; names this machine's real paths of server_ip.txt and
// of the log.
std::string ClientHelpText();

// Loads the toolkit's Korean translations (from Debian's
// qt6-translations-l10n) into the running application; false when they are
// not installed, and the buttons then keep the toolkit's English.
bool LoadToolkitTranslations();
