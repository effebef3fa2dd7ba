-- Wireshark dissector for the UZ discovery protocol: raw Ethernet II frames
-- of EtherType 0x8888, the request that Quillscan broadcasts and the devices'
-- replies. Shipped with Quillscan; Wireshark and tshark load it from their
-- global Lua plugin folder (`tshark -G folders`), or run it with
-- `tshark -X lua_script:uzdisc.lua`.
--
-- A reply's body is encrypted with AES-128. With the discovery key in the
-- preference uzdisc.key (`tshark -o uzdisc.key:KEY`) and Debian's
-- lua-luaossl installed, the body is decrypted and its five texts shown,
-- exactly as Quillscan reads them: the body is bytes 20..205, eleven whole
-- blocks and a last chunk of ten bytes padded with six zero bytes, each
-- block decrypted on its own (ECB); the key material is the key text's
-- first 16 bytes, zero-filled; each text ends at its first zero byte within
-- its range, and the body's last 60 bytes are part of no text.
--
-- Every read is checked against the captured length: a damaged frame is
-- marked with expert information, never with a Lua error.

local uzdisc = Proto("uzdisc", "UZ discovery protocol")

-- Offsets count from the first byte of the Ethernet header, as Quillscan's
-- own code counts them; the dissector is handed the bytes after that
-- 14-byte header.
local ETHERNET_HEADER = 14
local MARK = { 14, 3 }
local FLAG = 17
local CODE = 18
local BODY = { 20, 186 }
local TEXTS = {
    { "ip", 20, 16 },
    { "mac", 36, 16 },
    { "type", 52, 32 },
    { "os", 84, 32 },
    { "sn", 116, 30 },
}
local REPLY_CODE_SUM = 6
local KEY_SIZE = 16
local BLOCK = 16

local fields = {
    kind = ProtoField.string("uzdisc.kind", "Kind"),
    hdr = ProtoField.string("uzdisc.hdr", "Protocol mark"),
    flag = ProtoField.uint8("uzdisc.flag", "Address flag", base.HEX,
        { [0x54] = "T: the adapter's own address", [0x46] = "F: the placeholder address" }),
    code = ProtoField.uint16("uzdisc.code", "Message code", base.HEX),
    src_mac = ProtoField.ether("uzdisc.src_mac", "Requester address"),
    body = ProtoField.bytes("uzdisc.body", "Encrypted body"),
    ip = ProtoField.string("uzdisc.ip", "IP address"),
    mac = ProtoField.string("uzdisc.mac", "MAC address"),
    type = ProtoField.string("uzdisc.type", "Device type"),
    os = ProtoField.string("uzdisc.os", "System version"),
    sn = ProtoField.string("uzdisc.sn", "Serial number"),
}
uzdisc.fields = {
    fields.kind, fields.hdr, fields.flag, fields.code, fields.src_mac, fields.body,
    fields.ip, fields.mac, fields.type, fields.os, fields.sn,
}

local experts = {
    malformed = ProtoExpert.new("uzdisc.malformed", "Malformed discovery frame",
        expert.group.MALFORMED, expert.severity.ERROR),
    short_body = ProtoExpert.new("uzdisc.short_body", "Reply body cut short",
        expert.group.MALFORMED, expert.severity.WARN),
    encrypted = ProtoExpert.new("uzdisc.encrypted", "Reply body not decrypted",
        expert.group.UNDECODED, expert.severity.NOTE),
    unreadable = ProtoExpert.new("uzdisc.unreadable", "Reply texts unreadable",
        expert.group.DECRYPTION, expert.severity.WARN),
}
uzdisc.experts = {
    experts.malformed, experts.short_body, experts.encrypted, experts.unreadable,
}

uzdisc.prefs.key = Pref.string("Discovery key", "",
    "The devices' discovery key, to decrypt reply bodies (needs lua-luaossl).")

-- lua-luaossl's cipher module, or nil when it is not installed.
local cipher_ok, cipher = pcall(require, "openssl.cipher")
if not cipher_ok then
    cipher = nil
end

local eth_src = Field.new("eth.src")

-- The byte at frame offset `offset` of `raw` (the bytes after the Ethernet
-- header), or nil when the frame is shorter.
local function byte_at(raw, offset)
    return raw:byte(offset - ETHERNET_HEADER + 1)
end

-- The key material: the key text's first 16 bytes (a text ends at a zero
-- byte), zero-filled.
local function key_material(text)
    local ends = text:find("\0", 1, true)
    if ends then
        text = text:sub(1, ends - 1)
    end
    text = text:sub(1, KEY_SIZE)
    return text .. string.rep("\0", KEY_SIZE - #text)
end

-- The decrypted body (186 bytes) of `body` (186 bytes), or nil and the reason.
local function decrypt_body(body, key_text)
    if key_text == nil or key_text == "" then
        return nil, "no discovery key is set (preference uzdisc.key)"
    end
    if cipher == nil then
        return nil, "lua-luaossl is not installed (require \"openssl.cipher\" failed)"
    end
    local padded = body .. string.rep("\0", BLOCK - #body % BLOCK)
    local ok, plain = pcall(function()
        local aes = cipher.new("AES-128-ECB")
        aes:decrypt(key_material(key_text), nil, false)
        return aes:final(padded)
    end)
    if not ok or type(plain) ~= "string" or #plain < #body then
        return nil, "the cipher failed: " .. tostring(plain)
    end
    return plain:sub(1, #body)
end

-- A text as Quillscan reads it: the bytes of its range up to the first zero.
local function text_in(plain, offset, length)
    local start = offset - BODY[1] + 1
    local bytes = plain:sub(start, start + length - 1)
    local ends = bytes:find("\0", 1, true)
    if ends then
        bytes = bytes:sub(1, ends - 1)
    end
    return bytes
end

local function printable(text)
    return not text:find("[^\32-\126]")
end

-- A TvbRange of frame bytes [offset, offset + length) clipped to what was
-- captured, or nil when none of them was.
local function range_of(tvb, offset, length)
    local at = offset - ETHERNET_HEADER
    local available = tvb:captured_len() - at
    if at < 0 or available <= 0 then
        return nil
    end
    return tvb(at, math.min(length, available))
end

local function dissect_reply(tvb, pinfo, tree, raw)
    tree:add(fields.kind, "reply")
    local captured = #raw + ETHERNET_HEADER
    local body_bytes = ""
    local body_range = range_of(tvb, BODY[1], BODY[2])
    if body_range then
        tree:add(fields.body, body_range)
        body_bytes = raw:sub(BODY[1] - ETHERNET_HEADER + 1, BODY[1] + BODY[2] - ETHERNET_HEADER)
    end
    if #body_bytes < BODY[2] then
        tree:add_proto_expert_info(experts.short_body, string.format(
            "The reply is %d bytes long; its body needs %d. The missing %d bytes are read as zeros, as Quillscan reads them.",
            captured, BODY[1] + BODY[2], BODY[2] - #body_bytes))
        body_bytes = body_bytes .. string.rep("\0", BODY[2] - #body_bytes)
    end

    local plain, why = decrypt_body(body_bytes, uzdisc.prefs.key)
    if plain == nil then
        tree:add_proto_expert_info(experts.encrypted, "The body is shown encrypted: " .. why .. ".")
        pinfo.cols.info = "Discovery reply (encrypted)"
        return
    end
    local decrypted = ByteArray.new(plain, true):tvb("Decrypted body")
    local texts = {}
    for _, text in ipairs(TEXTS) do
        local name, offset, length = text[1], text[2], text[3]
        local value = text_in(plain, offset, length)
        texts[name] = value
        tree:add(fields[name], decrypted(offset - BODY[1], length), value)
    end
    if texts.ip == "" or not printable(texts.ip) or not printable(texts.mac) then
        tree:add_proto_expert_info(experts.unreadable,
            "The IP and MAC texts are not printable ASCII: the key is likely not the devices' key.")
    end
    pinfo.cols.info = string.format("Discovery reply from %s (%s)", texts.ip, texts.type)
end

local function dissect_request(tvb, pinfo, tree)
    tree:add(fields.kind, "request")
    local sources = { eth_src() }
    local source = sources[#sources]
    if source ~= nil then
        tree:add(fields.src_mac, source.range)
        pinfo.cols.info = "Discovery request from " .. tostring(source.value)
    else
        pinfo.cols.info = "Discovery request"
    end
end

function uzdisc.dissector(tvb, pinfo, tree)
    local length = tvb:captured_len()
    local raw = length > 0 and tvb:raw(0, length) or ""
    pinfo.cols.protocol = "UZDISC"
    local subtree = length > 0 and tree:add(uzdisc, tvb(0, length)) or tree:add(uzdisc)

    local mark = range_of(tvb, MARK[1], MARK[2])
    if mark then
        subtree:add(fields.hdr, mark)
    end
    local flag = range_of(tvb, FLAG, 1)
    if flag then
        subtree:add(fields.flag, flag)
    end
    local first, second = byte_at(raw, CODE), byte_at(raw, CODE + 1)
    if first == nil or second == nil then
        subtree:add_proto_expert_info(experts.malformed, string.format(
            "The frame is %d bytes long: too short for a message code (bytes 18 and 19).",
            length + ETHERNET_HEADER))
        pinfo.cols.info = "Malformed discovery frame (too short)"
        return length
    end
    subtree:add(fields.code, range_of(tvb, CODE, 2))

    if first + second == REPLY_CODE_SUM then
        dissect_reply(tvb, pinfo, subtree, raw)
    elseif first == 0x00 and second == 0x05 then
        dissect_request(tvb, pinfo, subtree)
    else
        subtree:add_proto_expert_info(experts.malformed, string.format(
            "Message code %02x %02x is neither a request (00 05) nor a reply (two bytes adding up to 6).",
            first, second))
        pinfo.cols.info = string.format("Malformed discovery frame (message code %02x %02x)",
            first, second)
    end
    return length
end

DissectorTable.get("ethertype"):add(0x8888, uzdisc)
