import { mountPage } from "./runtime/mount";
import { MeetingPrompt, promptApp } from "./small/MeetingPrompt";

mountPage(<MeetingPrompt app={promptApp(window.location.search)} />);
