// Decodes a file of MAVLink frames with node-mavlink, an independent
// decoder: one JSON line per frame it accepts (checksum and CRC_EXTRA
// checked by the library), then one line with the counts it rejected.
// usage: node mavlink_decode.js MODULES_DIR FRAMES_FILE
'use strict';
const path = require('path');
const fs = require('fs');
const { PassThrough } = require('stream');
const mavlink = require(path.join(process.argv[2], 'node_modules', 'node-mavlink'));

const registry = { ...mavlink.minimal.REGISTRY, ...mavlink.common.REGISTRY };
const input = new PassThrough();
const splitter = new mavlink.MavLinkPacketSplitter();
const reader = input.pipe(splitter).pipe(new mavlink.MavLinkPacketParser());
const plain = (key, value) => (typeof value === 'bigint' ? value.toString() : value);

reader.on('data', (packet) => {
  const type = registry[packet.header.msgid];
  const fields = type ? packet.protocol.data(packet.payload, type) : null;
  process.stdout.write(JSON.stringify({
    magic: packet.header.magic,
    msgid: packet.header.msgid,
    sysid: packet.header.sysid,
    compid: packet.header.compid,
    seq: packet.header.seq,
    payloadLength: packet.header.payloadLength,
    fields,
  }, plain) + '\n');
});
reader.on('end', () => {
  process.stdout.write(JSON.stringify({ invalid: splitter.invalidPackages, unknown: splitter.unknownPackagesCount }) + '\n');
});
input.end(fs.readFileSync(process.argv[3]));
