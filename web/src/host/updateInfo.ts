/** An update found by the update check. */
export interface UpdateInfo {
  version: string;
  auto: boolean;
}
