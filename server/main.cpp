#include "relay/ServerProgram.h"

int main() {
    return RunServer();
}
