// A plugin on another HTTP/2, TLS and protobuf stack: it checks the cookie of either plugin kind,
// makes its own P-521 certificate, serves the controller, stdio, health and broker services over
// mutual TLS that verifies the host's certificate (PLUGIN_CLIENT_CERT), and announces itself on
// standard output. OVPEER_STDIO (JSON [{"channel": 1, "data": "..."}]) scripts the stdio stream,
// OVPEER_NETWORK=unix listens on a unix socket. Launched as a policy plugin, it also serves the
// functions of policy.mjs.
import "reflect-metadata";
import { webcrypto } from "node:crypto";
import { existsSync, readFileSync, unlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import * as grpc from "@grpc/grpc-js";
import * as protoLoader from "@grpc/proto-loader";
import * as x509 from "@peculiar/x509";

const here = path.dirname(fileURLToPath(import.meta.url));
const protoRoot = process.env.OVPEER_PROTO_ROOT ?? path.join(here, "../../../src/plugrine");

const cookies = [
  ["OV_POLICY_PLUGIN", "ECE410B5F175"],
  ["OV_PLUGIN_MAGIC_COOKIE", "a0653668d9a953c413bd201be47e9b5e9130ae25448840a3cb74c8c65bd06aba"],
  ["OVTESTPLUGIN_COOKIE", "0123456789AB"],
];
if (!cookies.some(([k, v]) => process.env[k] === v)) {
  process.stderr.write("bad cookie\n");
  process.exit(1);
}

const policyPlugin = process.env.OV_POLICY_PLUGIN === "ECE410B5F175";

x509.cryptoProvider.set(webcrypto);

// A self-signed P-521 certificate for "localhost", as the host makes its own.
async function makeCertificate() {
  const alg = { name: "ECDSA", namedCurve: "P-521", hash: "SHA-512" };
  const keys = await webcrypto.subtle.generateKey(alg, true, ["sign", "verify"]);
  const serial = Buffer.from(webcrypto.getRandomValues(new Uint8Array(16)));
  serial[0] &= 0x7f;
  const now = Date.now();
  const cert = await x509.X509CertificateGenerator.createSelfSigned({
    serialNumber: serial.toString("hex"),
    name: "CN=localhost, O=ovpolicy node peer",
    notBefore: new Date(now - 30_000),
    notAfter: new Date(now + 24 * 3600_000),
    signingAlgorithm: alg,
    keys,
    extensions: [
      new x509.BasicConstraintsExtension(true, undefined, true),
      new x509.KeyUsagesExtension(
        x509.KeyUsageFlags.digitalSignature | x509.KeyUsageFlags.keyEncipherment |
          x509.KeyUsageFlags.keyAgreement | x509.KeyUsageFlags.keyCertSign,
        true),
      new x509.ExtendedKeyUsageExtension([x509.ExtendedKeyUsage.clientAuth, x509.ExtendedKeyUsage.serverAuth]),
      new x509.SubjectAlternativeNameExtension([{ type: "dns", value: "localhost" }]),
    ],
  });
  const pkcs8 = await webcrypto.subtle.exportKey("pkcs8", keys.privateKey);
  const keyPem = x509.PemConverter.encode(pkcs8, "PRIVATE KEY");
  return { cert, certPem: cert.toString("pem"), keyPem };
}

function load(file) {
  const def = protoLoader.loadSync(path.join(protoRoot, file), {
    includeDirs: [protoRoot],
    keepCase: true,
    longs: String,
    enums: Number,
    defaults: true,
  });
  return grpc.loadPackageDefinition(def);
}

// The highest version the host offers (1 when it offers none).
function offeredVersion() {
  const versions = (process.env.PLUGIN_PROTOCOL_VERSIONS ?? "")
    .split(",").filter((v) => /^\d+$/.test(v)).map(Number);
  return versions.length ? Math.max(...versions) : 1;
}

function bind(server, creds, address) {
  return new Promise((resolve, reject) =>
    server.bindAsync(address, creds, (err, port) => (err ? reject(err) : resolve(port))));
}

async function main() {
  const hostCert = process.env.PLUGIN_CLIENT_CERT ?? "";
  const own = await makeCertificate();
  const creds = hostCert
    ? grpc.ServerCredentials.createSsl(Buffer.from(hostCert),
        [{ private_key: Buffer.from(own.keyPem), cert_chain: Buffer.from(own.certPem) }], true)
    : grpc.ServerCredentials.createInsecure();

  const controller = load("internal/plugin/grpc_controller.proto").plugin;
  const stdio = load("internal/plugin/grpc_stdio.proto").plugin;
  const broker = load("internal/plugin/grpc_broker.proto").plugin;
  const health = load("internal/plugin/grpc_health.proto").grpc.health.v1;

  const server = new grpc.Server();
  const streams = new Set();
  const stop = () => {
    for (const s of streams) s.end();
    server.tryShutdown(() => process.exit(0));
    setTimeout(() => process.exit(0), 500).unref();
  };
  server.addService(controller.GRPCController.service, {
    Shutdown: (_call, done) => {
      done(null, {});
      setImmediate(stop);
    },
  });
  const stdioData = JSON.parse(process.env.OVPEER_STDIO ?? "[]");
  server.addService(stdio.GRPCStdio.service, {
    StreamStdio: (call) => {
      for (const item of stdioData) call.write({ channel: item.channel, data: Buffer.from(item.data) });
      // Open for as long as the plugin runs. As a policy plugin, the peer leaves it for the host
      // to close, so that the host logs the same end of it on every run.
      if (!policyPlugin) streams.add(call);
      call.on("cancelled", () => streams.delete(call));
    },
  });
  server.addService(health.Health.service, {
    Check: (call, done) => {
      const service = call.request.service;
      if (service !== "" && service !== "plugin") {
        done({ code: grpc.status.NOT_FOUND, details: "unknown service" });
        return;
      }
      done(null, { status: 1 });
    },
  });
  server.addService(broker.GRPCBroker.service, {
    StartStream: (call) => {
      streams.add(call);
      call.on("data", () => {});
      call.on("end", () => call.end());
      call.on("cancelled", () => streams.delete(call));
    },
  });

  // Launched as a policy plugin: serve its functions (only then is the value codec needed).
  if (policyPlugin) {
    const { addPolicyService } = await import("./policy.mjs");
    addPolicyService(server, path.join(here, "../../../src"));
  }

  // A provider: OVPEER_SCHEMA names a file holding a GetProviderSchema.Response in JSON (the
  // proto field names), "never" or "unimplemented"; OVPEER_VERSION forces the version announced.
  const version = process.env.OVPEER_VERSION ? Number(process.env.OVPEER_VERSION) : offeredVersion();
  if (process.env.OVPEER_SCHEMA && (version === 5 || version === 6)) {
    const root = path.join(here, `../../../src/internal/ovplugin${version}`);
    const def = protoLoader.loadSync(path.join(root, `ovplugin${version}.proto`), {
      includeDirs: [root], keepCase: true, longs: String, enums: Number, defaults: false,
    });
    const provider = grpc.loadPackageDefinition(def)[`ovplugin${version}`].Provider;
    const answer = readFileSync(process.env.OVPEER_SCHEMA, "utf8").trim();
    server.addService(provider.service, {
      [version === 5 ? "GetSchema" : "GetProviderSchema"]: (call, done) => {
        if (answer === "unimplemented") done({ code: grpc.status.UNIMPLEMENTED, details: "" });
        else if (answer !== "never") done(null, JSON.parse(answer));
      },
    });
  }

  let network = "tcp", address;
  if (process.env.OVPEER_NETWORK === "unix") {
    network = "unix";
    const dir = process.env.PLUGIN_UNIX_SOCKET_DIR || process.env.TMPDIR || "/tmp";
    address = path.join(dir, `ovpeer-${process.pid}.sock`);
    if (existsSync(address)) unlinkSync(address);
    await bind(server, creds, `unix:${address}`);
    process.on("exit", () => { try { unlinkSync(address); } catch {} });
  } else {
    const lo = Number(process.env.PLUGIN_MIN_PORT || 0), hi = Number(process.env.PLUGIN_MAX_PORT || 0);
    let port = -1;
    // A port taken by another process is expected here; grpc-js would log every such try.
    grpc.setLogVerbosity(grpc.logVerbosity.NONE);
    for (let p = lo > 0 && hi >= lo ? lo : 0; port < 0 && p <= Math.max(hi, 0); p++) {
      try { port = await bind(server, creds, `127.0.0.1:${p}`); } catch { if (p === 0) break; }
    }
    grpc.setLogVerbosity(grpc.logVerbosity.ERROR);
    if (port < 0) {
      process.stderr.write("ovpeer: no free port in the range\n");
      process.exit(1);
    }
    address = `127.0.0.1:${port}`;
  }
  const der = Buffer.from(own.cert.rawData).toString("base64").replace(/=+$/, "");
  let line = `1|${version}|${network}|${address}|grpc`;
  if (hostCert) line += `|${der}`;
  process.stdout.write(line + "\n");
}

main().catch((err) => {
  process.stderr.write(`ovpeer: ${err.stack ?? err}\n`);
  process.exit(1);
});
