// The maker's web-service client. Without the web service in this build a
// definition lookup finds nothing; the signature is the one callers keep.
export interface DefineResponse {
  data: { definition: string } | null;
}

export const api_default = {
  define: {
    async post(body: { word: string }, options: { headers: { token: string } }): Promise<DefineResponse> {
      if (typeof body?.word !== "string" || typeof options?.headers?.token !== "string") {
        throw new Error("define needs a word and a token");
      }
      return { data: null };
    },
  },
};
