#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

// The image inspection record the registry service returns for one image.
// Every key is the field name unless noted.
namespace stowbay::records {

// A set member: a record with no fields, written as {}.
struct Set {
  static constexpr std::string_view kGoTypeName = "inspect.Set";
};

// How a container's health is checked.
struct HealthConfig {
  static constexpr std::string_view kGoTypeName = "inspect.HealthConfig";
  std::optional<std::vector<std::string>> Test;
  // Durations in nanoseconds.
  int64_t Interval = 0;
  int64_t Timeout = 0;
  int64_t Retries = 0;
};

// Configuration of an image or of the containers started from it.
struct Config {
  static constexpr std::string_view kGoTypeName = "inspect.Config";
  std::string Hostname;
  std::string Domainname;
  std::string User;
  bool AttachStdin = false;
  bool AttachStdout = false;
  bool AttachStderr = false;
  std::optional<std::map<std::string, Set>> ExposedPorts;
  bool Tty = false;
  bool OpenStdin = false;
  bool StdinOnce = false;
  std::optional<std::vector<std::string>> Env;
  std::optional<std::vector<std::string>> Cmd;
  std::optional<HealthConfig> Healthcheck;
  bool ArgsEscaped = false;
  std::string Image;
  std::optional<std::map<std::string, Set>> Volumes;
  std::string WorkingDir;
  std::optional<std::vector<std::string>> Entrypoint;
  bool NetworkDisabled = false;
  std::string MacAddress;
  std::optional<std::vector<std::string>> OnBuild;
  std::optional<std::map<std::string, std::string>> Labels;
  std::string StopSignal;
  // Seconds; absent when not set.
  std::optional<int64_t> StopTimeout;
  std::optional<std::vector<std::string>> Shell;
};

// The root file system of an image.
struct RootFS {
  static constexpr std::string_view kGoTypeName = "inspect.RootFS";
  std::string Type;
  std::optional<std::vector<std::string>> Layers;
  std::string BaseLayer;
};

struct ImageInspection {
  static constexpr std::string_view kGoTypeName = "inspect.ImageInspection";
  std::string ID;
  std::string Parent;
  std::string Comment;
  // Creation time as the service reports it.
  std::string Created;
  std::string Container;
  std::optional<records::Config> ContainerConfig;
  std::string DockerVersion;
  std::string Author;
  std::optional<records::Config> Config;
  std::string Architecture;
  std::string Os;
  std::string OsVersion;
  int64_t Size = 0;
  int64_t VirtualSize = 0;
  std::optional<records::RootFS> RootFS;
};

void ReadJson(const Json& value, Set& out);
void ReadJson(const Json& value, HealthConfig& out);
void ReadJson(const Json& value, Config& out);
void ReadJson(const Json& value, RootFS& out);
void ReadJson(const Json& value, ImageInspection& out);

Json ToJson(const Set& value);
Json ToJson(const HealthConfig& value);
Json ToJson(const Config& value);
Json ToJson(const RootFS& value);
Json ToJson(const ImageInspection& value);

}  // namespace stowbay::records
