#pragma once

/** libjack prints to stderr each time it looks for a server that is not running, which the
    device scan does at every start. This sends its messages nowhere until the framework connects
    to a server and installs its own handler. Does nothing when libjack is not installed. */
void quietenJackUntilConnected();
