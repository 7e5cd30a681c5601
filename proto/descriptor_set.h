// The serialized google.protobuf.FileDescriptorSet of the protocol's .proto
// files and of every file they import, dependencies before the files that
// import them, as protoc writes it at build time.
//
// The generated message code uses protobuf's lite runtime, which carries no
// descriptors; this set is what the reflection service describes the
// protocol from.
#ifndef PROTO_DESCRIPTOR_SET_H_
#define PROTO_DESCRIPTOR_SET_H_

#include <string_view>

namespace proto {

// Static data; valid for the life of the program.
std::string_view DescriptorSet();

}  // namespace proto

#endif  // PROTO_DESCRIPTOR_SET_H_
