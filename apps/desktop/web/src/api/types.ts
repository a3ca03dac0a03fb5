// Records the frame itself reads. Screens declare the shapes of their own replies and pass them
// as the methods' type parameter.

export type Role = "owner" | "manager" | "kasir" | "pembelian";

export interface User {
  id: string;
  username: string;
  name: string;
  role: Role | string;
  is_active: boolean;
}

export interface Settings {
  store_name: string;
  store_address: string;
  tax_enabled: boolean;
  tax_rate: number;
  receipt_auto_print: boolean;
  receipt_paper_width: string;
  receipt_printer_name: string | null;
  receipt_footer_text: string;
  sku_auto_generate: boolean;
  deploy_mode: string;
  bind_host: string;
  port: number;
  server_url: string | null;
  setup_complete: boolean;
  /** The installation's support contact; absent when none is set. */
  support_line?: string;
}

/** Role to its enabled permission ids; order carries no meaning. */
export type RolePermissions = Record<string, string[]>;

export interface LoginReply {
  token: string;
  user: User;
}

export interface SetupBody {
  deploy_mode: string;
  store_name: string;
  port?: number;
  server_url?: string;
}

export interface Success {
  success: boolean;
}

/** A request body as the caller builds it. */
export type Body = object;
