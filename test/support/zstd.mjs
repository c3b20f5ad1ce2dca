const MAX_BLOCK = 128 << 10;

/** A zstd frame that holds the text in uncompressed blocks and declares its length. */
export function zstdFrame(text) {
  const content = Buffer.from(text);
  const header = Buffer.from([0x28, 0xb5, 0x2f, 0xfd, 0xa0, 0, 0, 0, 0]);
  header.writeUInt32LE(content.length, 5);
  const parts = [header];
  for (let start = 0, isLast = false; !isLast; start += MAX_BLOCK) {
    const block = content.subarray(start, start + MAX_BLOCK);
    isLast = start + MAX_BLOCK >= content.length;
    const blockHeader = Buffer.alloc(3);
    blockHeader.writeUIntLE((block.length << 3) | Number(isLast), 0, 3);
    parts.push(blockHeader, block);
  }
  return Buffer.concat(parts);
}
