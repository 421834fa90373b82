/*
 * Pins the JSON form of the image inspection record by comparing exact text, so a change to key
 * spelling, member order or the rule for leaving members out fails here. One test sends a service
 * answer through `Unmarshal` and back out through `MarshalIndent`. Another fills records in memory
 * and checks what `Marshal` writes, and the last feeds `Unmarshal` values of the wrong kind and
 * compares the error text.
 */
#include "records/image_details.h"

#include <gtest/gtest.h>

#include <string>

namespace stowbay::records {
namespace {

// As the registry service answers an inspection, with keys in mixed case and
// members the record does not hold.
constexpr std::string_view kInspectionBody = R"({
  "id": "sha256:0d5f",
  "RepoTags": ["reg.example.net/ns/app:1"],
  "Parent": "",
  "Comment": "built <fast> & small",
  "Created": "2026-03-01T10:00:00.123456789Z",
  "Container": "c0ffee",
  "DockerVersion": "24.0.7",
  "Author": "",
  "config": {
    "Hostname": "", "Domainname": "", "User": "app",
    "AttachStdin": false, "AttachStdout": false, "AttachStderr": false,
    "ExposedPorts": {"8080/tcp": {}, "443/tcp": {"ignored": 1}},
    "Tty": false, "OpenStdin": false, "StdinOnce": false,
    "Env": ["PATH=/usr/bin", "GREETING=a<b"],
    "Cmd": null,
    "Healthcheck": {"Test": ["CMD", "true"], "Interval": 30000000000, "Retries": 3},
    "Image": "sha256:base",
    "Volumes": null,
    "WorkingDir": "/srv",
    "Entrypoint": ["/srv/app"],
    "OnBuild": null,
    "Labels": {"z": "last", "a": "first"},
    "StopTimeout": 0
  },
  "Architecture": "amd64",
  "Os": "linux",
  "Size": 7340032,
  "VirtualSize": 7340032,
  "GraphDriver": {"Name": "overlay2"},
  "RootFS": {"Type": "layers", "Layers": ["sha256:l1", "sha256:l2"]}
})";

// Reading accepts keys in another case: "id" and "config" fill the record and come back as "Id"
// and "Config". `RepoTags`, `GraphDriver` and the content of the "443/tcp" member have no field to
// land in, so they vanish from the output. Map keys come out in the byte order of `std::map`:
// "443/tcp" precedes "8080/tcp" although the body has them the other way round.
TEST(ImageInspection, WritesTheInspectionOutputWithTabsAndEscapes) {
  auto inspection = Unmarshal<ImageInspection>(kInspectionBody);
  // An assertion, not an expectation, because the next statement dereferences the result.
  ASSERT_TRUE(inspection.has_value()) << inspection.error().message;
  EXPECT_EQ(MarshalIndent(*inspection, "", "\t"),
            "{\n"
            "\t\"Id\": \"sha256:0d5f\",\n"
            "\t\"Parent\": \"\",\n"
            "\t\"Comment\": \"built \\u003cfast\\u003e \\u0026 small\",\n"
            "\t\"Created\": \"2026-03-01T10:00:00.123456789Z\",\n"
            "\t\"Container\": \"c0ffee\",\n"
            "\t\"ContainerConfig\": null,\n"
            "\t\"DockerVersion\": \"24.0.7\",\n"
            "\t\"Author\": \"\",\n"
            "\t\"Config\": {\n"
            "\t\t\"Hostname\": \"\",\n"
            "\t\t\"Domainname\": \"\",\n"
            "\t\t\"User\": \"app\",\n"
            "\t\t\"AttachStdin\": false,\n"
            "\t\t\"AttachStdout\": false,\n"
            "\t\t\"AttachStderr\": false,\n"
            "\t\t\"ExposedPorts\": {\n"
            "\t\t\t\"443/tcp\": {},\n"
            "\t\t\t\"8080/tcp\": {}\n"
            "\t\t},\n"
            "\t\t\"Tty\": false,\n"
            "\t\t\"OpenStdin\": false,\n"
            "\t\t\"StdinOnce\": false,\n"
            "\t\t\"Env\": [\n"
            "\t\t\t\"PATH=/usr/bin\",\n"
            "\t\t\t\"GREETING=a\\u003cb\"\n"
            "\t\t],\n"
            "\t\t\"Cmd\": null,\n"
            "\t\t\"Healthcheck\": {\n"
            "\t\t\t\"Test\": [\n"
            "\t\t\t\t\"CMD\",\n"
            "\t\t\t\t\"true\"\n"
            "\t\t\t],\n"
            "\t\t\t\"Interval\": 30000000000,\n"
            "\t\t\t\"Retries\": 3\n"
            "\t\t},\n"
            "\t\t\"Image\": \"sha256:base\",\n"
            "\t\t\"Volumes\": null,\n"
            "\t\t\"WorkingDir\": \"/srv\",\n"
            "\t\t\"Entrypoint\": [\n"
            "\t\t\t\"/srv/app\"\n"
            "\t\t],\n"
            "\t\t\"OnBuild\": null,\n"
            "\t\t\"Labels\": {\n"
            "\t\t\t\"a\": \"first\",\n"
            "\t\t\t\"z\": \"last\"\n"
            "\t\t},\n"
            "\t\t\"StopTimeout\": 0\n"
            "\t},\n"
            "\t\"Architecture\": \"amd64\",\n"
            "\t\"Os\": \"linux\",\n"
            "\t\"Size\": 7340032,\n"
            "\t\"VirtualSize\": 7340032,\n"
            "\t\"RootFS\": {\n"
            "\t\t\"Type\": \"layers\",\n"
            "\t\t\"Layers\": [\n"
            "\t\t\t\"sha256:l1\",\n"
            "\t\t\t\"sha256:l2\"\n"
            "\t\t]\n"
            "\t}\n"
            "}");
}

// Emptiness is treated in two ways: `Env` and `Cmd` without a value are written as null, whereas
// `Shell`, `OsVersion` and `RootFS` disappear.
TEST(ImageInspection, OmitsEmptyOptionalMembers) {
  ImageInspection bare;
  bare.Config.emplace();
  // A present health check with nothing set is still written, as {}: what counts is whether the
  // optional is engaged, not what it contains.
  bare.Config->Healthcheck.emplace();
  // An engaged but empty list is left out just like an absent one, and so is the empty port map
  // below.
  bare.Config->Shell = std::vector<std::string>{};
  bare.Config->ExposedPorts = std::map<std::string, Set>{};
  EXPECT_EQ(Marshal(bare),
            R"({"Id":"","Parent":"","Comment":"","Created":"","Container":"","ContainerConfig":null,)"
            R"("DockerVersion":"","Author":"","Config":{"Hostname":"","Domainname":"","User":"",)"
            R"("AttachStdin":false,"AttachStdout":false,"AttachStderr":false,"Tty":false,"OpenStdin":false,)"
            R"("StdinOnce":false,"Env":null,"Cmd":null,"Healthcheck":{},"Image":"","Volumes":null,)"
            R"("WorkingDir":"","Entrypoint":null,"OnBuild":null,"Labels":null},"Architecture":"","Os":"",)"
            R"("Size":0,"VirtualSize":0})");

  // The counterpart: members left out above appear once they hold something.
  ImageInspection full;
  full.OsVersion = "10.0.17763";
  // Leaves every member empty, so the result is {"Type":""}: `Type` is written regardless,
  // `Layers` and `BaseLayer` are not.
  full.RootFS.emplace();
  full.ContainerConfig.emplace();
  full.ContainerConfig->ArgsEscaped = true;
  full.ContainerConfig->NetworkDisabled = true;
  full.ContainerConfig->MacAddress = "02:42:ac:11:00:02";
  full.ContainerConfig->StopSignal = "SIGTERM";
  full.ContainerConfig->StopTimeout = 10;
  full.ContainerConfig->Shell = std::vector<std::string>{"/bin/sh", "-c"};
  // The searches below look for fragments that include neighbouring members and punctuation, which
  // fixes the order as well as the values.
  std::string written = Marshal(full);
  EXPECT_NE(written.find(R"("ArgsEscaped":true,)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("NetworkDisabled":true,"MacAddress":"02:42:ac:11:00:02",)"), std::string::npos)
      << written;
  // The closing brace in the fragment shows that `Shell` ends the configuration.
  EXPECT_NE(written.find(R"("StopSignal":"SIGTERM","StopTimeout":10,"Shell":["/bin/sh","-c"]})"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("Os":"","OsVersion":"10.0.17763","Size":0,"VirtualSize":0,"RootFS":{"Type":""}})"),
            std::string::npos)
      << written;
}

// In the expected texts, the name before the first dot is the struct holding the field, and the
// rest is the path from the record. For `Interval` that gives HealthConfig, then
// ContainerConfig.Healthcheck.Interval. A map key such as "80/tcp" is not part of the path.
TEST(ImageInspection, RefusesMembersOfTheWrongKind) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"Created": 1700000000})",
       "json: cannot unmarshal number into Go struct field ImageInspection.Created of type string"},
      {R"({"Config": {"Env": "PATH=/bin"}})",
       "json: cannot unmarshal string into Go struct field Config.Config.Env of type []string"},
      {R"({"Config": {"ExposedPorts": {"80/tcp": true}}})",
       "json: cannot unmarshal bool into Go struct field Config.Config.ExposedPorts of type inspect.Set"},
      {R"({"ContainerConfig": {"Healthcheck": {"Interval": "30s"}}})",
       "json: cannot unmarshal string into Go struct field HealthConfig.ContainerConfig.Healthcheck.Interval "
       "of type int64"},
      {R"({"RootFS": []})",
       "json: cannot unmarshal array into Go struct field ImageInspection.RootFS of type inspect.RootFS"},
  };
  for (const Case& c : cases) {
    // Adds the body to a failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.body);
    auto inspection = Unmarshal<ImageInspection>(c.body);
    // Must hold before `error()` is read; a failure here ends the test, so later cases do not run.
    ASSERT_FALSE(inspection.has_value());
    EXPECT_EQ(inspection.error().message, c.want);
  }
}

}  // namespace
}  // namespace stowbay::records
