// Exit statuses of every gestkit verb, as diff and grep have them.
#pragma once

namespace gestkit {

constexpr int kExitOk = 0;       // all well
constexpr int kExitFound = 1;    // something found (check) or failed (build)
constexpr int kExitTrouble = 2;  // usage error, or nothing could be done

}  // namespace gestkit
