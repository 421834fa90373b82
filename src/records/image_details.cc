/*
 * Converts the records of an image inspection from JSON and back. Each type has a ReadJson and a
 * ToJson overload, so the argument type picks the conversion. The readers hand a table of keys and
 * member pointers to ReadRecord, and the writers chain the same keys through an ObjectWriter. The
 * two lists of a type must be kept in step by hand: a key found only in the reader is lost on
 * output, and one found only in the writer is never filled from input.
 */
#include "records/image_details.h"

namespace stowbay::records {

// A Set carries no data, so only the kind of the value is checked. Null and any object pass, and
// members of the object are ignored; an array, string, number or boolean throws a JsonTypeError
// that is given the kind found and the type name.
void ReadJson(const Json& value, Set&) {
  if (!value.is_null() && !value.is_object()) throw JsonTypeError(JsonKind(value), GoTypeName<Set>::Get());
}

// Gives an empty object and not null, so a round trip normalises: null and {"a":1} both come back
// as {}.
Json ToJson(const Set&) { return Json::object(); }

void ReadJson(const Json& value, HealthConfig& out) {
  using R = HealthConfig;
  // The table is a compile-time constant shared by all calls. Each entry ties the exact JSON key
  // to a member pointer, so a renamed member breaks the build while a mistyped key does not.
  static constexpr FieldReader<R> kFields[] = {
      {"Test", ReadMember<R, &R::Test>},
      {"Interval", ReadMember<R, &R::Interval>},
      {"Timeout", ReadMember<R, &R::Timeout>},
      {"Retries", ReadMember<R, &R::Retries>},
  };
  ReadRecord(value, out, kFields);
}

// All four keys go through OmitEmpty, unlike the other records here, which each write at least one
// key through Field.
Json ToJson(const HealthConfig& value) {
  return ObjectWriter()
      .OmitEmpty("Test", value.Test)
      .OmitEmpty("Interval", value.Interval)
      .OmitEmpty("Timeout", value.Timeout)
      .OmitEmpty("Retries", value.Retries)
      .Take();
}

void ReadJson(const Json& value, Config& out) {
  using R = Config;
  // Holds 25 keys, the same 25 as the writer below and in the same order, which makes a missing
  // one easy to spot.
  static constexpr FieldReader<R> kFields[] = {
      {"Hostname", ReadMember<R, &R::Hostname>},
      {"Domainname", ReadMember<R, &R::Domainname>},
      {"User", ReadMember<R, &R::User>},
      {"AttachStdin", ReadMember<R, &R::AttachStdin>},
      {"AttachStdout", ReadMember<R, &R::AttachStdout>},
      {"AttachStderr", ReadMember<R, &R::AttachStderr>},
      {"ExposedPorts", ReadMember<R, &R::ExposedPorts>},
      {"Tty", ReadMember<R, &R::Tty>},
      {"OpenStdin", ReadMember<R, &R::OpenStdin>},
      {"StdinOnce", ReadMember<R, &R::StdinOnce>},
      {"Env", ReadMember<R, &R::Env>},
      {"Cmd", ReadMember<R, &R::Cmd>},
      {"Healthcheck", ReadMember<R, &R::Healthcheck>},
      {"ArgsEscaped", ReadMember<R, &R::ArgsEscaped>},
      {"Image", ReadMember<R, &R::Image>},
      {"Volumes", ReadMember<R, &R::Volumes>},
      {"WorkingDir", ReadMember<R, &R::WorkingDir>},
      {"Entrypoint", ReadMember<R, &R::Entrypoint>},
      {"NetworkDisabled", ReadMember<R, &R::NetworkDisabled>},
      {"MacAddress", ReadMember<R, &R::MacAddress>},
      {"OnBuild", ReadMember<R, &R::OnBuild>},
      {"Labels", ReadMember<R, &R::Labels>},
      {"StopSignal", ReadMember<R, &R::StopSignal>},
      {"StopTimeout", ReadMember<R, &R::StopTimeout>},
      {"Shell", ReadMember<R, &R::Shell>},
  };
  ReadRecord(value, out, kFields);
}

// The choice between Field and OmitEmpty is made per key and shapes the output, so similar members
// can differ: Volumes uses Field but ExposedPorts uses OmitEmpty. Eight of the 25 keys use
// OmitEmpty.
Json ToJson(const Config& value) {
  return ObjectWriter()
      .Field("Hostname", value.Hostname)
      .Field("Domainname", value.Domainname)
      .Field("User", value.User)
      .Field("AttachStdin", value.AttachStdin)
      .Field("AttachStdout", value.AttachStdout)
      .Field("AttachStderr", value.AttachStderr)
      .OmitEmpty("ExposedPorts", value.ExposedPorts)
      .Field("Tty", value.Tty)
      .Field("OpenStdin", value.OpenStdin)
      .Field("StdinOnce", value.StdinOnce)
      .Field("Env", value.Env)
      .Field("Cmd", value.Cmd)
      .OmitEmpty("Healthcheck", value.Healthcheck)
      .OmitEmpty("ArgsEscaped", value.ArgsEscaped)
      .Field("Image", value.Image)
      .Field("Volumes", value.Volumes)
      .Field("WorkingDir", value.WorkingDir)
      .Field("Entrypoint", value.Entrypoint)
      .OmitEmpty("NetworkDisabled", value.NetworkDisabled)
      .OmitEmpty("MacAddress", value.MacAddress)
      .Field("OnBuild", value.OnBuild)
      .Field("Labels", value.Labels)
      .OmitEmpty("StopSignal", value.StopSignal)
      .OmitEmpty("StopTimeout", value.StopTimeout)
      .OmitEmpty("Shell", value.Shell)
      .Take();
}

void ReadJson(const Json& value, RootFS& out) {
  using R = RootFS;
  static constexpr FieldReader<R> kFields[] = {
      {"Type", ReadMember<R, &R::Type>},
      {"Layers", ReadMember<R, &R::Layers>},
      {"BaseLayer", ReadMember<R, &R::BaseLayer>},
  };
  ReadRecord(value, out, kFields);
}

// Type goes through Field, so it is handled apart from the two layer keys, which use OmitEmpty.
Json ToJson(const RootFS& value) {
  return ObjectWriter()
      .Field("Type", value.Type)
      .OmitEmpty("Layers", value.Layers)
      .OmitEmpty("BaseLayer", value.BaseLayer)
      .Take();
}

void ReadJson(const Json& value, ImageInspection& out) {
  using R = ImageInspection;
  // The key "Id" fills the member ID, the one place in this table where key and member are spelled
  // differently. R::Config and R::RootFS name members of the inspection, not the record types of
  // the same names.
  static constexpr FieldReader<R> kFields[] = {
      {"Id", ReadMember<R, &R::ID>},
      {"Parent", ReadMember<R, &R::Parent>},
      {"Comment", ReadMember<R, &R::Comment>},
      {"Created", ReadMember<R, &R::Created>},
      {"Container", ReadMember<R, &R::Container>},
      {"ContainerConfig", ReadMember<R, &R::ContainerConfig>},
      {"DockerVersion", ReadMember<R, &R::DockerVersion>},
      {"Author", ReadMember<R, &R::Author>},
      {"Config", ReadMember<R, &R::Config>},
      {"Architecture", ReadMember<R, &R::Architecture>},
      {"Os", ReadMember<R, &R::Os>},
      {"OsVersion", ReadMember<R, &R::OsVersion>},
      {"Size", ReadMember<R, &R::Size>},
      {"VirtualSize", ReadMember<R, &R::VirtualSize>},
      {"RootFS", ReadMember<R, &R::RootFS>},
  };
  ReadRecord(value, out, kFields);
}

// Only OsVersion and RootFS go through OmitEmpty; the other 13 keys use Field. The writer must
// spell the first key "Id" like the reader, or a written record would lose its ID when read again.
Json ToJson(const ImageInspection& value) {
  return ObjectWriter()
      .Field("Id", value.ID)
      .Field("Parent", value.Parent)
      .Field("Comment", value.Comment)
      .Field("Created", value.Created)
      .Field("Container", value.Container)
      .Field("ContainerConfig", value.ContainerConfig)
      .Field("DockerVersion", value.DockerVersion)
      .Field("Author", value.Author)
      .Field("Config", value.Config)
      .Field("Architecture", value.Architecture)
      .Field("Os", value.Os)
      .OmitEmpty("OsVersion", value.OsVersion)
      .Field("Size", value.Size)
      .Field("VirtualSize", value.VirtualSize)
      .OmitEmpty("RootFS", value.RootFS)
      .Take();
}

}  // namespace stowbay::records
