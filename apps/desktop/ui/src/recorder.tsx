import { mountPage } from "./runtime/mount";
import { RecorderBadge } from "./small/RecorderBadge";

mountPage(<RecorderBadge />);
