import { communityLabel, ellipsize, shortMicName } from "./names";

describe("name shortening", () => {
  it.each([
    ["Microphone (2- USB Audio Device)", "MIC"],
    ["Headset Microphone (Arctis 7 Chat)", "HEADSET"],
    ["Podcast Mic 2", "PODCAST 2"],
    ["Studio Condenser Pro", "STUDIO CO\u2026"],
    ["(Unclosed", "MIC"],
    ["Realtek High Definition Audio Line", "LINE"],
    ["Mics USBs", "MICS USBS"],
    ["Mic_2 usb", "MIC_2"],
    ["Desk (left) Mic (right", "DESK"],
  ])("shortMicName(%s) is %s", (label, text) => expect(shortMicName(label)).toBe(text));

  it.each([
    ["\u00dcn\u00efc\u00f6d\u00e9 \u00c7ommunity", "x", "UNICODE COM\u2026"],
    ["\u65e5\u672c\u8a9e", "xy", "COMM xy"],
    ["\u65e5\u672c\u8a9e", "abcdef", "COMM cdef"],
    ["", "", "COMM"],
    ["Blue  Line", "g", "BLUE LINE"],
    ["Los Santos Roleplay", "g", "LOS SANTOS\u2026"],
    ["exactly12chr", "g", "EXACTLY12CHR"],
    ["Caf\u00e9\u2014Night", "g", "CAFE NIGHT"],
  ])("communityLabel(%s, %s) is %s", (name, gid, text) => expect(communityLabel(name, gid)).toBe(text));

  it.each([
    ["HELLO", 5, "HELLO"],
    ["HELLO!", 5, "HELL\u2026"],
  ])("ellipsize(%s, %s) is %s", (text, limit, out) => expect(ellipsize(text, limit)).toBe(out));
});
