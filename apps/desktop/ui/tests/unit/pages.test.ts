import { describe, expect, it } from "vitest";
import { summaryBullets, summarySourceText } from "../../src/main/pages/MeetingDetail";
import { versionPreview } from "../../src/main/pages/NoteEditor";
import { noteLabel } from "../../src/main/pages/Notes";
import { receiptSummary } from "../../src/main/pages/Privacy";

describe("meeting summary", () => {
  it("makes one bullet per line, a leading dash being a list mark", () => {
    expect(summaryBullets("- First point\n-Second\n\n - third ")).toEqual(["First point", "Second", "- third"]);
    expect(summaryBullets("One\r\n--Two\n   \n")).toEqual(["One", "-Two"]);
  });

  it("says where the summary came from, with the writer's note", () => {
    expect(summarySourceText({ source: "quick", note: null })).toBe(
      "A quick summary picked from the text. Download the writing assistant (Models) for a better one.",
    );
    expect(summarySourceText({ source: "device", note: "The online service did not answer." })).toBe(
      "Written by the writing assistant. The online service did not answer.",
    );
    // Nothing on Linux loads a writing model, so no download is asked for there.
    expect(summarySourceText({ source: "quick", note: "The online service is not reachable." }, true)).toBe(
      "A quick summary picked from the text. The online service is not reachable.",
    );
    expect(summarySourceText({ source: "online", note: null }, true)).toBe(
      "Written by your online service (the transcript text was sent; see Privacy).",
    );
  });
});

describe("notes", () => {
  it.each([
    [{ title: "  Plan  ", body: "text" }, "Plan"],
    [{ title: " ", body: "\n  first line\nsecond" }, "first line"],
    [{ title: "", body: " \n " }, "Empty note"],
  ])("%o is listed as %s", (note, label) => {
    expect(noteLabel(note)).toBe(label);
  });

  it("previews a version by its first 140 characters", () => {
    expect(versionPreview("a".repeat(141))).toBe("a".repeat(140));
    expect(versionPreview("short")).toBe("short");
    expect(versionPreview("")).toBe("(empty)");
  });
});

it("tells a failed receipt's details apart", () => {
  expect(receiptSummary({ details: ["text sent", "summary"], ok: false })).toBe("text sent, summary (failed)");
  expect(receiptSummary({ details: ["audio sent"], ok: true })).toBe("audio sent");
});
