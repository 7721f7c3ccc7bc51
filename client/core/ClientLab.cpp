// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClientLab.h"

#include "core/ClientLog.h"

namespace {

const char* SourceName(LabKeySource source) {
    switch (source) {
        case LabKeySource::Option:
            return "--lab-key";
        case LabKeySource::Environment:
            return kLabKeyEnvironment;
        case LabKeySource::SystemFile:
            return "the system's lab.key";
        case LabKeySource::BesideProgram:
            return "the lab.key beside the program";
        case LabKeySource::None:
            break;
    }
    return "nowhere";
}

}  // namespace

ClientLab ChooseClientLab(const std::string& optionPath, const std::string& programFolder) {
    ClientLab lab;
    LabKeyChoice choice = ChooseLabKeyFile(optionPath, programFolder);
    if (choice.source == LabKeySource::None)
        return lab;
    lab.keyPath = choice.path;
    if (LoadLabKey(choice.path, lab.key, lab.problem) == LabKeyLoad::Loaded) {
        lab.mode = LabMode::Locked;
        LogPrintf("Network: locked lab, key %s (from %s)", lab.keyPath.c_str(),
                  SourceName(choice.source));
        return lab;
    }
    lab.mode = LabMode::KeyUnusable;
    lab.key = LabKey{};
    LogPrintf("Network: lab key %s (from %s) cannot be used: %s; not connecting until restarted",
              lab.keyPath.c_str(), SourceName(choice.source), lab.problem.c_str());
    return lab;
}
