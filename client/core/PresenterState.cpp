// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PresenterState.h"

#include <mutex>

#include "core/KernelServices.h"

namespace {

// Keeps one set of presenter names and its presence flag behind a mutex; both are replaced
// together and read together, so a copy never pairs one message's names with another's flag.
struct Presenter {
    std::mutex mutex;
    PresenterNames names;
    bool present = false;
};

Presenter& CurrentPresenter() {
    static Presenter presenter;
    return presenter;
}

}  // namespace

void SetPresenter(const PresenterNames& names, bool present) {
    Presenter& p = CurrentPresenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Names given with present false are dropped, so CopyPresenter then hands out empty ones.
    p.names = present ? names : PresenterNames{};
    p.present = present;
}

void ClearPresenter() {
    SetPresenter({}, false);
}

bool CopyPresenter(PresenterNames& names) {
    Presenter& p = CurrentPresenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    names = p.names;
    return p.present;
}

std::vector<uint8_t> LocalClientHello() {
    return PackClientHello(PeerNames{LocalMachineName(), LocalUserName()});
}
