// Settings of the TLS library that gRPC's server takes from the library's
// own configuration, because its options have no field for them.
//
// Every TLS context the process creates afterwards reads these settings, the
// service client's too, so only server-side commands go here: they leave
// client contexts as they were.
//
// Thread-safety: call from one thread before the gRPC server is built.
#ifndef FRAMEWORK_PLUGIN_TLS_LIBRARY_SETTINGS_H_
#define FRAMEWORK_PLUGIN_TLS_LIBRARY_SETTINGS_H_

#include "framework/status.h"

namespace framework::plugin {

// Turns off TLS 1.3 session tickets on the server side. The host opens one
// connection per plugin process and never resumes it, so the two tickets
// that the library sends by default after every handshake are pure cost:
// they are encrypted and written on the first call's path.
//
// The library's own configuration file is read first, as it would be anyway,
// and any default TLS settings it holds are kept beside ours.
Status ApplyServerTlsLibrarySettings();

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_TLS_LIBRARY_SETTINGS_H_
