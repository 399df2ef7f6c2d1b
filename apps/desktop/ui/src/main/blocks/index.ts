export * from "./controls";
export * from "./display";
export * from "./layout";
export { cls } from "./cls";
