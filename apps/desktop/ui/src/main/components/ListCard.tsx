// The card of a page's saved items (words, snippets, dictations): a table with one row per item
// and the item's buttons in its last column, or a sentence while there is none.
import type { Key, ReactNode } from "react";
import { Card } from "../blocks";

export interface ListCardProps<T> {
  /** Null until the first read: the card stays empty. */
  items: readonly T[] | null;
  /** What an empty list says. */
  empty: ReactNode;
  /** The headings of the columns before the buttons' one. */
  columns: readonly string[];
  itemKey(item: T): Key;
  /** The item's cells, one per column. */
  cells(item: T): ReactNode;
  /** What the buttons' column holds. */
  actions(item: T): ReactNode;
}

export function ListCard<T>({ items, empty, columns, itemKey, cells, actions }: ListCardProps<T>) {
  return (
    <Card>
      {items &&
        (items.length === 0 ? (
          <p className="empty">{empty}</p>
        ) : (
          <table className="table">
            <thead>
              <tr>
                {columns.map((column) => (
                  <th key={column}>{column}</th>
                ))}
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr key={itemKey(item)}>
                  {cells(item)}
                  <td>{actions(item)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ))}
    </Card>
  );
}
