import { App } from "./main/App";
import { mountPage } from "./runtime/mount";

mountPage(<App />);
