// Remote builds (POST /api/<version>/builds): take the build context, record
// the built image and stream the build output.

#include <string>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

Answer Emulator::Impl::Build(const RecordedRequest& request, const std::string& host) {
  Reference ref = ParseReference(request.Param("t"), false);
  if (ref.repository.empty() || ref.namespace_.empty() || !ref.digest.empty()) return Error(400, "SBI0101E");
  if (!Owns(ref.namespace_)) return Error(403, "SBG0002E");
  Image image;
  image.name = ref.namespace_ + "/" + ref.repository + ":" + (ref.tag.empty() ? "latest" : ref.tag);
  image.id = "sha256:" + Sha256Hex("build:" + request.body + image.name + std::to_string(++serial));
  image.created = Now();
  image.size = 5'000'000 + static_cast<std::int64_t>(request.body.size()) * 3;
  std::erase_if(state.images, [&](const Image& i) { return !i.public_image && i.name == image.name; });
  Normalize(image, started);
  state.images.push_back(image);

  const std::string dockerfile = request.Param("dockerfile").empty() ? "Dockerfile" : request.Param("dockerfile");
  const std::string short_id = image.id.substr(7, 12);
  std::string body;
  for (const json& line : {json{{"stream", "Step 1/1 : building " + dockerfile + " from a context of " +
                                               std::to_string(request.body.size()) + " bytes\n"}},
                           json{{"aux", {{"ID", image.id}}}}, json{{"stream", "Successfully built " + short_id + "\n"}},
                           json{{"stream", "Successfully tagged " + host + "/" + image.name + "\n"}}}) {
    body += line.dump() + "\n";
  }
  return Answer{200, body, "application/json", {}};
}

}  // namespace stowbay::emulator
