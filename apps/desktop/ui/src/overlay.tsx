import { mountPage } from "./runtime/mount";

// The page's content comes with its own change; until then the transparent window stays empty.
mountPage(null);
