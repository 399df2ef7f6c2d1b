import { describe, expect, it } from "vitest";
import {
  defaultMeetingTitle,
  formatDateTime,
  formatDuration,
  formatSize,
} from "../../src/runtime/format";

describe("formatSize", () => {
  it.each([
    [0, "1 KB"],
    [1_536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [104_857_599, "100.0 MB"],
    [104_857_600, "100 MB"],
    [1_572_864_000, "1500 MB"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [7_999, "0:07"],
    [59_999, "0:59"],
    [60_000, "1:00"],
    [750_000, "12:30"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [3_909_000, "1:05:09"],
    [36_000_000, "10:00:00"],
  ])("%d ms → %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

// The test processes run in British English, in UTC (see vitest.config.ts).
describe("dates in the page's locale", () => {
  it("formats Unix seconds as a medium date and a short time", () => {
    expect(formatDateTime(1_710_407_100)).toBe("14 Mar 2024, 09:05");
  });

  it("titles a meeting with day, short month, hour and minute", () => {
    expect(defaultMeetingTitle(new Date(Date.UTC(2024, 2, 14, 9, 5)))).toBe(
      "Meeting, 14 Mar, 09:05",
    );
  });

  it("titles a meeting at the present moment when none is given", () => {
    const before = defaultMeetingTitle(new Date());
    const title = defaultMeetingTitle();
    const after = defaultMeetingTitle(new Date());
    expect([before, after]).toContain(title);
  });
});
