#include "emulator/emulator.h"

namespace stowbay::emulator {

void Emulator::SeedDemoState() {
  Update([](State& state) {
    state.namespaces = {"demo-team", "build-tools"};
    state.foreign_namespaces = {"taken-elsewhere"};

    Image web;
    web.name = "demo-team/web-frontend:1.4.2";
    web.id = "sha256:5f0c8d4e2a9b7c6d1e3f5a7b9c0d2e4f6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d";
    web.size = 48'217'344;
    web.labels = {{"maintainer", "demo.user@stowbay.example"}};
    web.env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "NGINX_VERSION=1.22.1"};
    web.cmd = {"nginx", "-g", "daemon off;"};
    web.vulnerabilities = {
        Vulnerability{
            "CVE-2023-0286",
            "A type confusion in X.400 address processing may allow reading memory contents.",
            {SecurityNotice{"DSA-5343-1",
                            "https://security.stowbay.example/notices/DSA-5343-1",
                            "openssl security update",
                            {PackageFix{"openssl", "3.0.7-1", "3.0.8-1", "Upgrade openssl to at least version 3.0.8-1",
                                        "Secure Sockets Layer toolkit"}}}}},
        Vulnerability{
            "CVE-2022-4450",
            "A double free after reading a crafted PEM file.",
            {SecurityNotice{"DSA-5343-1",
                            "https://security.stowbay.example/notices/DSA-5343-1",
                            "openssl security update",
                            {PackageFix{"libssl3", "3.0.7-1", "3.0.8-1", "Upgrade libssl3 to at least version 3.0.8-1",
                                        "Secure Sockets Layer toolkit - shared libraries"}}}}},
    };
    web.configuration_issues = {
        ConfigurationIssue{"application_configuration:nginx.server_tokens",
                           "The server_tokens setting reveals the nginx version.",
                           "Set server_tokens to off in nginx.conf.",
                           {{"file", "/etc/nginx/nginx.conf"}}},
    };

    Image web_latest = web;
    web_latest.name = "demo-team/web-frontend:latest";

    Image api;
    api.name = "demo-team/orders-api:2.0.0";
    api.size = 112'640'000;
    api.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "PORT=8080"};
    api.cmd = {"/app/orders-api"};

    Image scanning;
    scanning.name = "demo-team/orders-api:2.1.0-rc1";
    scanning.size = 113'001'472;
    scanning.vulnerable = "Scanning";
    scanning.report_status = "UNSCANNED";
    scanning.has_report = false;

    Image builder;
    builder.name = "build-tools/go-builder:1.19";
    builder.size = 301'989'888;
    builder.vulnerable = "Unsupported OS";
    builder.report_status = "UNSUPPORTED";

    Image base;
    base.name = "orvane-base:22.04";
    base.public_image = true;
    base.size = 29'360'128;

    state.images = {web, web_latest, api, scanning, builder, base};

    RegistryToken ci;
    ci.id = "3c5e7a90-1b2d-4f6e-8a9b-0c1d2e3f4a5b";
    ci.description = "ci pipeline";
    ci.read_only = false;
    RegistryToken cluster;
    cluster.id = "9d8c7b6a-5f4e-4d3c-9b2a-1f0e9d8c7b6a";
    cluster.description = "staging cluster pull";
    cluster.expiry = 1'893'456'000;
    state.registry_tokens = {ci, cluster};

    state.exemptions = {Exemption{"cve", "CVE-2022-4450", "demo-team", "web-frontend", ""}};
    state.quota = Quota{5120, 512, 1'024, 310};
    state.plan = "Free";
    state.iam_authz = false;
  });
}

}  // namespace stowbay::emulator
