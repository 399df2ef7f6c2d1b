// The pages of the sidebar, in their order.
import type { LucideIcon } from "lucide-react";
import {
  BookOpen,
  Cloud,
  Cpu,
  History,
  Info,
  Keyboard,
  Lock,
  Mic,
  NotebookPen,
  Scissors,
  Users,
} from "lucide-react";
import type { ComponentType } from "react";
import type { PageId } from "../stores/nav";
import AboutPage from "./About";
import DictationPage from "./Dictation";
import DictionaryPage from "./Dictionary";
import GeneralPage from "./General";
import HistoryPage from "./History";
import MeetingsPage from "./Meetings";
import ModelsPage from "./Models";
import NotesPage from "./Notes";
import OnlinePage from "./Online";
import PrivacyPage from "./Privacy";
import SnippetsPage from "./Snippets";

export interface PageEntry {
  id: PageId;
  label: string;
  icon: LucideIcon;
  Page: ComponentType;
}

export const PAGES: readonly PageEntry[] = [
  { id: "general", label: "General", icon: Keyboard, Page: GeneralPage },
  { id: "dictation", label: "Dictation", icon: Mic, Page: DictationPage },
  { id: "meetings", label: "Meetings", icon: Users, Page: MeetingsPage },
  { id: "notes", label: "Notes", icon: NotebookPen, Page: NotesPage },
  { id: "models", label: "Models", icon: Cpu, Page: ModelsPage },
  { id: "online", label: "Online mode", icon: Cloud, Page: OnlinePage },
  { id: "dictionary", label: "Dictionary", icon: BookOpen, Page: DictionaryPage },
  { id: "snippets", label: "Snippets", icon: Scissors, Page: SnippetsPage },
  { id: "history", label: "History", icon: History, Page: HistoryPage },
  { id: "privacy", label: "Privacy", icon: Lock, Page: PrivacyPage },
  { id: "about", label: "About", icon: Info, Page: AboutPage },
];
