import "react";

declare module "react" {
  interface HTMLAttributes<T> {
    /** Marks an element whose paint time the browser reports (Element Timing). */
    elementtiming?: string;
  }
}
