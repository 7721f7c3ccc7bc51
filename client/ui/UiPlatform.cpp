#include "UiPlatform.h"

namespace {

UiPlatform& Table() {
    static UiPlatform table = ToolkitUiPlatform();
    return table;
}

}  // namespace

UiPlatform& uiPlatform() {
    return Table();
}

void ResetUiPlatform() {
    Table() = ToolkitUiPlatform();
}
