// zoqserver: the broker daemon. It takes everything from "vantorum.cfg" in
// its working directory and from its environment.
#include "broker/listener.h"

int main() {
    zoqserver_main();
}
