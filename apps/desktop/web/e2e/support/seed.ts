// Seeding through the HTTP API, as an owner would.

export const ADMIN = { username: "admin", password: process.env.KELVARIND_DEFAULT_ADMIN_PASSWORD ?? "quxle947" };

export interface Credentials {
  username: string;
  password: string;
}

export interface SessionUser {
  id: string;
  username: string;
  name: string;
  role: string;
  is_active: boolean;
}

export interface Session {
  token: string;
  user: SessionUser;
}

export class ApiFailure extends Error {
  constructor(
    readonly status: number,
    text: string,
  ) {
    super(`${status} ${text}`);
  }
}

export class SeedApi {
  private readonly sessions = new Map<string, Session>();
  private serial = 0;

  constructor(readonly url: string) {}

  async request<T = unknown>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(this.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    if (!res.ok) throw new ApiFailure(res.status, text);
    return (text ? JSON.parse(text) : null) as T;
  }

  /** Logs in once per user and keeps the session (password hashing is slow). */
  async login({ username, password }: Credentials): Promise<Session> {
    const key = `${username}\n${password}`;
    let session = this.sessions.get(key);
    if (!session) {
      session = await this.request<Session>("POST", "/auth/login", { username, password });
      this.sessions.set(key, session);
    }
    return session;
  }

  /** Owner calls: `as(await api.owner(), "PUT", "/settings", {...})`. */
  owner = () => this.login(ADMIN);

  as<T = unknown>(session: Session, method: string, path: string, body?: unknown): Promise<T> {
    return this.request<T>(method, path, body, session.token);
  }

  /** The first-run setup, when not done yet. */
  async completeSetup(storeName = "Toko Uji", deployMode = "standalone"): Promise<void> {
    const settings = await this.request<{ setup_complete: boolean }>("GET", "/settings");
    if (!settings.setup_complete) await this.request("POST", "/setup", { deploy_mode: deployMode, store_name: storeName, port: 4789 });
  }

  /** A new active user of the role, with its own password. */
  async createUser(role: string, fields: Partial<Credentials & { name: string; is_active: boolean }> = {}): Promise<Credentials> {
    const n = ++this.serial;
    const username = fields.username ?? `${role}${n}`;
    const password = fields.password ?? `rahasia-${role}-${n}`;
    await this.as(await this.owner(), "POST", "/users", {
      username,
      password,
      name: fields.name ?? `${role} ${n}`,
      role,
      is_active: fields.is_active ?? true,
    });
    return { username, password };
  }
}
