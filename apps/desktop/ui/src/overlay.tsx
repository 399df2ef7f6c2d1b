import { mountPage } from "./runtime/mount";
import { StatusPill } from "./small/StatusPill";

mountPage(<StatusPill />);
